// The runtime assembled from Debian's Wine (scripts/wine-runtime) as the
// service sees it: self-contained, verified by doctor.
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "fake_runtime.hpp"
#include "service_session.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;

// Whether a script names a system path: "/usr/" other than through "../usr/"
// inside the tree.
bool names_system_path(const std::string& text) {
    for (auto at = text.find("/usr/"); at != std::string::npos; at = text.find("/usr/", at + 1)) {
        if (at < 2 || text.compare(at - 2, 2, "..") != 0) return true;
    }
    return false;
}

// The installed Wine's package version, asked of dpkg itself.
std::string installed_wine_version() {
    const auto result = test::run_process("/usr/bin/dpkg-query", {"-W", "-f=${Version}", "wine64"});
    EXPECT_EQ(result.exit_status, 0);
    return result.out;
}

TEST(RealRuntime, IsSelfContained) {
    const auto runtime = test::real_wine_runtime();
    const fs::path canonical_root = fs::canonical(runtime.root);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(runtime.root)) {
        const std::string relative = fs::relative(entry.path(), runtime.root).string();
        SCOPED_TRACE(relative);
        // Every link resolves inside the tree.
        if (entry.is_symlink()) {
            const fs::path target = fs::canonical(entry.path());
            EXPECT_EQ(fs::relative(target, canonical_root).string().rfind("..", 0), std::string::npos);
        } else if (entry.is_regular_file()) {
            ++files;
            // Scripts (the entry points among them) name no system Wine file.
            if (entry.file_size() < 65536) {
                const std::string text = test::read_file(entry.path());
                if (text.rfind("#!", 0) == 0) {
                    EXPECT_FALSE(names_system_path(text));
                }
            }
        }
        // No documentation or manual pages.
        for (const char* folder : {"usr/share/doc", "usr/share/man"}) {
            EXPECT_NE(relative.rfind(folder, 0), 0u);
        }
    }
    EXPECT_GT(files, 1000u);
    for (const char* entry_point : {"bin/wine", "bin/wineserver", "bin/wine32", "usr/lib/wine/wineserver"}) {
        SCOPED_TRACE(entry_point);
        EXPECT_EQ(::access((runtime.root / entry_point).c_str(), X_OK), 0);
    }
}

TEST(RealRuntime, DoctorVerifiesIt) {
    test::ServiceSession session(test::real_wine_runtime());
    const auto result = session.run({"doctor"});
    ASSERT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(result.err, "");
    const auto response = test::response_of(result);
    EXPECT_EQ(response["code"], "doctor_complete");
    const auto& runtime = response["data"]["runtime"];
    EXPECT_EQ(runtime["status"], "verified");
    EXPECT_EQ(runtime["provider_id"], "com.harlune.kestrune.debian-wine");
    EXPECT_EQ(runtime["provider_version"], installed_wine_version());
    const auto manifest = nlohmann::json::parse(test::read_file(session.runtime().manifest));
    EXPECT_EQ(runtime["tree_sha256"], manifest["tree_sha256"]);
}

// A runtime whose 32-bit loader this host cannot start, as on a kernel without
// 32-bit emulation: the real runtime's entry points and an unrunnable loader.
// The refusal comes before anything else of it would run.
test::FakeRuntime runtime_without_32bit_support(const fs::path& parent) {
    const auto real = test::real_wine_runtime();
    test::FakeRuntime limited{parent / "wine", parent / "runtime-manifest.json"};
    fs::create_directories(limited.root / "bin");
    for (const char* entry_point : {"bin/wine", "bin/wineserver"}) {
        fs::copy_file(real.root / entry_point, limited.root / entry_point);
    }
    test::make_32bit_loader_unrunnable(limited.root);
    test::write_runtime_manifest(limited.root, limited.manifest, {"--provider-version", installed_wine_version()});
    return limited;
}

TEST(RealRuntime, LaunchRefusesWithoutADisplayOr32BitSupportAndStartsNoPanel) {
    test::ServiceSession session(test::real_wine_runtime());
    // Preparing a real prefix needs no display (and runs where 32-bit programs cannot).
    session.environment().erase("DISPLAY");
    session.prepare_trusted();
    EXPECT_TRUE(session.scan_prefix_processes().empty());

    const std::vector<std::string> launch{"launch", session.source().string(), "--wait"};
    const auto no_display = session.run(launch);
    EXPECT_EQ(no_display.exit_status, 6) << no_display.out;
    EXPECT_EQ(test::response_of(no_display)["code"], "display_unavailable");
    EXPECT_TRUE(session.scan_prefix_processes().empty());

    // Where the host runs 32-bit programs, such a host is simulated.
    test::TempDir release;
    const auto runtime =
        test::host_runs_32bit(session.runtime()) ? runtime_without_32bit_support(release.path()) : session.runtime();
    const std::vector<std::string> paths{"--state-root",        session.state().string(), "--runtime-root",
                                         runtime.root.string(), "--runtime-manifest",     runtime.manifest.string()};
    test::ProcessOptions options;
    options.environment = session.environment();
    (*options.environment)["DISPLAY"] = ":0";
    const auto run = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> all = paths;
        all.insert(all.end(), arguments.begin(), arguments.end());
        return test::run_process(test::kstctl_path(), all, options);
    };
    EXPECT_EQ(test::response_of(run({"doctor"}))["data"]["runtime"]["windows_32bit"], "unsupported");
    const auto refused = run(launch);
    EXPECT_EQ(refused.exit_status, 5) << refused.out;
    EXPECT_EQ(refused.err, "");
    EXPECT_EQ(test::response_of(refused)["code"], "no_32bit_support");
    EXPECT_TRUE(session.scan_prefix_processes().empty());
}

}  // namespace
}  // namespace kst
