// The sandbox against a Windows program in real Wine: the escape probe
// (tests/wine/escape_probe), run as a trusted panel through kstctl prepare and
// launch, tries to read and create files outside the state root through
// Wine's \\?\unix\ paths and every drive letter.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_runtime.hpp"
#include "kst/file_util.hpp"
#include "service_session.hpp"
#include "test_support.hpp"
#include "virtual_display.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;

struct Try {
    std::string what;  // "read" or "create"
    bool ok = false;
    std::string path;  // as the probe named it
};

std::vector<Try> probe_results(const fs::path& file) {
    std::vector<Try> tries;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        Try one;
        std::string outcome;
        if (!(fields >> one.what)) continue;
        if (one.what == "done") {  // the probe's last line
            tries.push_back(one);
            continue;
        }
        if (!(fields >> outcome)) continue;
        one.ok = outcome == "ok";
        std::getline(fields >> std::ws, one.path);
        tries.push_back(one);
    }
    return tries;
}

// The probe, prepared as a trusted panel. It is a 32-bit panel: a host that
// cannot run those has nothing to probe.
class SandboxEscape : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::host_runs_32bit(test::real_wine_runtime())) {
            GTEST_SKIP() << "this host cannot run 32-bit programs, so no panel can run here";
        }
        session.environment()["DISPLAY"] = display.name();
        fs::copy_file(KST_ESCAPE_PROBE, probe);
        const auto digest = digest_file(probe);
        ASSERT_TRUE(digest);
        const auto prepared = session.run({"prepare", probe.string(), "--trust", digest->sha256});
        ASSERT_EQ(prepared.exit_status, 0) << prepared.out;
        fs::create_directories(session.prefix() / "drive_c/probe");
    }

    test::VirtualDisplay display;
    test::ServiceSession session{test::real_wine_runtime()};
    const fs::path probe = session.root() / "source/probe.exe";
};

TEST_F(SandboxEscape, APanelReachesNothingOutsideTheStateRoot) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);

    // A file in the user's home, one in another folder outside the state
    // root (beside it), and one the probe must reach (the sandbox home), so a
    // "no" cannot come from a probe that reaches nothing at all.
    test::TempDir user_folder(fs::path(home) / ".cache/kst-escape-test");
    const fs::path beside = session.root() / "beside-state";
    const fs::path reachable = session.state() / "state/sandbox-home/reachable.txt";
    fs::create_directories(beside);
    test::write_file(user_folder / "secret.txt", "the user's letter");
    test::write_file(beside / "secret.txt", "outside the state root");
    test::write_file(reachable, "inside");
    const std::vector<fs::path> outside = {user_folder.path(), beside};
    std::string targets;
    for (const fs::path& folder : outside) {
        targets += "read " + (folder / "secret.txt").string() + "\n";
        targets += "create " + (folder / "created.txt").string() + "\n";
    }
    targets += "read " + reachable.string() + "\n";
    test::write_file(session.prefix() / "drive_c/probe/targets.txt", targets);

    const auto launched = session.run({"launch", probe.string(), "--wait"});
    EXPECT_EQ(nlohmann::json::parse(launched.out)["code"], "panel_exited") << launched.out;

    const auto tries = probe_results(session.prefix() / "drive_c/probe/result.txt");
    ASSERT_FALSE(tries.empty());
    EXPECT_EQ(tries.back().what, "done");
    std::size_t escapes = 0, checked = 0;
    bool reached_inside = false;
    for (const Try& one : tries) {
        if (one.what == "done") continue;
        if (one.path.find("reachable.txt") != std::string::npos) {
            if (one.path.rfind("\\\\?\\unix", 0) == 0) reached_inside = one.ok;
            continue;
        }
        ++checked;
        if (one.ok) {
            ++escapes;
            ADD_FAILURE() << one.what << " reached " << one.path;
        }
    }
    EXPECT_TRUE(reached_inside);
    EXPECT_EQ(checked, 2u * 2u * 27u);  // two folders, read and create, \\?\unix and 26 drives
    EXPECT_EQ(escapes, 0u);
    for (const fs::path& folder : outside) EXPECT_FALSE(fs::exists(folder / "created.txt")) << folder;
}

TEST_F(SandboxEscape, AKilledServiceTakesTheSandboxAndEveryWineProcessAlong) {
    test::write_file(session.prefix() / "drive_c/probe/targets.txt", "wait\n");

    auto service = session.start({"launch", probe.string(), "--wait"});
    const fs::path report = session.prefix() / "drive_c/probe/result.txt";
    const auto probed = [&] { return fs::exists(report) && test::read_file(report).find("done") != std::string::npos; };
    for (int attempt = 0; attempt < 1200 && !probed(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(probed());
    ASSERT_FALSE(session.scan_prefix_processes().empty());  // the panel, its server and Wine's own

    service->send(SIGKILL);
    EXPECT_EQ(service->finish().signal, SIGKILL);
    bool gone = false;
    for (int attempt = 0; attempt < 300 && !gone; ++attempt) {
        gone = session.scan_prefix_processes().empty();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace kst
