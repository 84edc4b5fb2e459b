// The sample panel in real Wine: prepare makes a real, hardened prefix;
// launch shows the panel's window, through a display of its own, on a
// virtual X display, runs only the runtime's Wine, and closes cleanly on
// request. Where the host cannot run 32-bit programs the panel's 64-bit twin
// runs instead (real_wine_panel.hpp).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "fake_runtime.hpp"
#include "kst/contract/panel_window.hpp"
#include "kst/file_util.hpp"
#include "kst/platform/process.hpp"
#include "kst/prefix_runtime.hpp"
#include "real_wine_panel.hpp"
#include "service_session.hpp"
#include "test_support.hpp"
#include "virtual_display.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::response_of;

std::set<std::string> drive_letters(const fs::path& prefix) {
    std::set<std::string> letters;
    for (const auto& entry : fs::directory_iterator(prefix / "dosdevices")) {
        letters.insert(entry.path().filename().string());
    }
    return letters;
}

// Files mapped by a process (the paths column of /proc/PID/maps).
std::set<std::string> mapped_files(pid_t pid) {
    std::set<std::string> files;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos) files.insert(line.substr(slash));
    }
    return files;
}

bool inside(const fs::path& path, const fs::path& folder) {
    const std::string text = path.string();
    const std::string root = folder.string() + "/";
    return text.compare(0, root.size(), root) == 0;
}

class RealPrefix : public ::testing::Test {
protected:
    void SetUp() override {
        session.environment()["DISPLAY"] = display.name();
        session.prepare_trusted();
    }

    // A launch a failed check left running is closed the way a user would.
    void TearDown() override {
        if (service) {
            service->send(SIGTERM);
            service->finish();
        }
    }

    test::VirtualDisplay display;
    test::ServiceSession session{test::real_wine_runtime(), test::real_wine_panel()};
    std::unique_ptr<test::BackgroundProcess> service;
    const bool runs_32bit = test::host_runs_32bit(test::real_wine_runtime());
};

using RealPanel = RealPrefix;

TEST_F(RealPrefix, PrepareMakesAHardenedPrefixWithOnlyDriveC) {
    const fs::path prefix = session.prefix();
    EXPECT_TRUE(fs::is_regular_file(prefix / "system.reg"));  // initialized by Wine itself
    EXPECT_EQ(drive_letters(prefix), std::set<std::string>{"c:"});
    EXPECT_TRUE(fs::is_regular_file(session.staged()));
    // No user folder leads out of the prefix.
    const fs::path canonical_prefix = fs::canonical(prefix);
    for (const auto& entry : fs::recursive_directory_iterator(prefix / "drive_c/users")) {
        if (!entry.is_symlink()) continue;
        std::error_code error;
        const fs::path target = fs::canonical(entry.path(), error);
        EXPECT_TRUE(!error && inside(target, canonical_prefix)) << entry.path();
    }
    const auto doctor = response_of(session.run({"doctor"}));
    EXPECT_EQ(doctor["data"]["prefix"]["status"], "ready");
    EXPECT_EQ(doctor["data"]["prefix"]["hardened"], true);
    EXPECT_EQ(doctor["data"]["prefix"]["accepted_drive_mappings"], 1);
    // Where the host cannot run 32-bit programs, the test build runs the twin.
    EXPECT_EQ(doctor["data"]["runtime"]["windows_32bit"], runs_32bit ? "supported" : "unsupported_test_twins_run");
}

// Prefixes an earlier version made, without a record of their runtime: the
// next prepare makes the pristine prefix again and has real Wine update the
// panel's in place, its system folders read-only and linked anew to the
// pristine prefix's; the panel's own files stay.
TEST_F(RealPrefix, PrefixesAnEarlierVersionMadeAreBroughtUpToDateInPlace) {
    const fs::path prefix = session.prefix();
    const fs::path pristine = session.layout().pristine_prefix();
    const fs::path library = "drive_c/windows/system32/kernel32.dll";
    for (const fs::path& each : {pristine, prefix})
        ASSERT_TRUE(fs::remove(each / std::string(prefix_runtime_file_name)));
    test::write_file(prefix / "drive_c/panel-settings.ini", "processor=192.168.1.40\n");
    struct stat before {};
    ASSERT_EQ(::lstat((pristine / library).c_str(), &before), 0);

    const auto prepared = session.run({"prepare", session.source().string()});
    ASSERT_EQ(prepared.exit_status, 0) << prepared.out;
    struct stat panels {
    }, pristines{};
    ASSERT_EQ(::lstat((prefix / library).c_str(), &panels), 0);
    ASSERT_EQ(::lstat((pristine / library).c_str(), &pristines), 0);
    EXPECT_NE(pristines.st_ino, before.st_ino);  // made again
    EXPECT_EQ(panels.st_ino, pristines.st_ino);
    EXPECT_EQ(test::read_file(prefix / "drive_c/panel-settings.ini"), "processor=192.168.1.40\n");
    const auto doctor = response_of(session.run({"doctor"}));
    EXPECT_EQ(doctor["data"]["prefix"]["made_by_runtime"], true);
    EXPECT_EQ(doctor["data"]["prefix"]["panel_prefixes_to_update"], 0);
    EXPECT_EQ(drive_letters(prefix), std::set<std::string>{"c:"});
}

TEST_F(RealPanel, LaunchShowsThePanelRunsOnlyTheRuntimeAndClosesOnRequest) {
    service = session.start({"launch", session.source().string(), "--wait"});
    // The panel draws on a display of its own, shown on the user's as one
    // window titled with the panel's product name, mapped once the panel's
    // own window is.
    const auto window = display.wait_for_window("RTI Virtual Panel", std::chrono::seconds(120));
    ASSERT_TRUE(window) << "the panel's window did not appear";
    EXPECT_TRUE(display.save_screenshot(*window, fs::path(KST_SCREENSHOT_DIR) / "real_wine_panel.png"));

    // Every Wine file the prefix's processes map comes from the runtime.
    const fs::path runtime = fs::canonical(session.runtime().root);
    const auto processes = session.prefix_processes();
    ASSERT_FALSE(processes.empty());
    std::size_t from_runtime = 0;
    for (pid_t pid : processes) {
        for (const std::string& file : mapped_files(pid)) {
            SCOPED_TRACE(file);
            if (inside(file, runtime)) {
                ++from_runtime;
                continue;
            }
            if (inside(file, fs::canonical(session.state()))) continue;  // the prefix, its panel, Wine's server files
            EXPECT_EQ(file.find("wine"), std::string::npos);
        }
    }
    EXPECT_GT(from_runtime, 0u);

    service->send(SIGTERM);
    const auto result = std::exchange(service, nullptr)->finish();
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(result.err, "");
    const json response = response_of(result);
    EXPECT_EQ(response["code"], "panel_closed");
    EXPECT_EQ(response["data"]["sha256"], session.panel_sha256());
    EXPECT_TRUE(session.scan_prefix_processes().empty());
    EXPECT_EQ(drive_letters(session.prefix()), std::set<std::string>{"c:"});
}

// Whether one of the prefix's processes runs Wine's desktop.
bool desktop_runs(const test::ServiceSession& session) {
    for (pid_t pid : session.prefix_processes()) {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (arguments.find("explorer.exe") != std::string::npos) return true;
    }
    return false;
}

// A warm launch brings Wine's desktop up without showing anything; "open"
// then shows the panel's window, and the window notice follows.
TEST_F(RealPanel, AWarmSessionShowsNothingUntilOpenedThenThePanel) {
    auto requests = platform::make_pipe();
    auto notice = platform::make_pipe();
    ASSERT_TRUE(requests && notice);
    service = session.start({"launch", session.source().string(), "--wait", "--warm", "--ready-fd", "3"},
                            {notice->write_end.get()}, requests->read_end.get());
    requests->read_end.reset();
    notice->write_end.reset();
    ASSERT_TRUE(test::wait_until([&] { return desktop_runs(session); }, std::chrono::seconds(120)));
    EXPECT_FALSE(display.wait_for_window("RTI Virtual Panel", std::chrono::seconds(0)));

    ASSERT_TRUE(write_all(requests->write_end.get(), "open\n"));
    const auto window = display.wait_for_window("RTI Virtual Panel", std::chrono::seconds(60));
    ASSERT_TRUE(window) << "the panel's window did not appear";
    EXPECT_EQ(platform::read_to_end(notice->read_end.get(), 64), std::string(contract::window_shown_line));
    EXPECT_TRUE(display.save_screenshot(*window, fs::path(KST_SCREENSHOT_DIR) / "real_wine_panel_warm.png"));

    service->send(SIGTERM);
    const auto result = std::exchange(service, nullptr)->finish();
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(response_of(result)["code"], "panel_closed");
    EXPECT_TRUE(session.scan_prefix_processes().empty());
}

}  // namespace
}  // namespace kst
