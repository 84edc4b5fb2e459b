/*
 * Tests how kstctl turns a parsed command line and an environment record into its folders, and how
 * it makes a private folder. The resolution tests fill in both inputs by hand, so no real home or
 * installed bundle is needed; only the choice of the default state folder looks at which folders
 * exist. The folder test works on real files in a temporary folder and reads the modes back with
 * lstat. Failures are compared by message and exit status, not just by the fact that they failed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "kst/ctl/paths.hpp"
#include "test_support.hpp"

namespace kst::ctl {
namespace {

using test::TempDir;

// A command line without overrides. Tests set the fields they need on the copy they get, so no
// case affects another.
Cli doctor_cli() { return Cli{std::nullopt, std::nullopt, std::nullopt, false, DoctorCommand{}}; }

// The executable is fixed two levels below /opt/kestrune, which is why the runtime test expects
// its defaults under that folder.
Environment environment_with_home(std::optional<std::string> home) {
    return Environment{std::move(home), std::filesystem::path("/opt/kestrune/bin/kstctl"), std::nullopt, std::nullopt};
}

TEST(PathsResolve, PrefersTheCurrentFolderThenTheLegacyOne) {
    TempDir home;
    const auto base = contract::user_data_base(home.path());

    // The three steps only ever add folders, so their order matters: none exists, then the legacy
    // one alone, then both. The last step shows that the current name wins even when the legacy
    // folder was there first.
    auto neither = Paths::resolve(doctor_cli(), environment_with_home(home.path().string()));
    ASSERT_TRUE(neither);
    EXPECT_EQ(neither->state_root, base / "Kestrune");
    EXPECT_FALSE(std::filesystem::exists(base)) << "resolution must create nothing";

    std::filesystem::create_directories(base / "Harlune Kestrune");
    auto legacy = Paths::resolve(doctor_cli(), environment_with_home(home.path().string()));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->state_root, base / "Harlune Kestrune");

    std::filesystem::create_directories(base / "Kestrune");
    auto both = Paths::resolve(doctor_cli(), environment_with_home(home.path().string()));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->state_root, base / "Kestrune");
}

TEST(PathsResolve, RuntimeLivesInTheBundleResourcesUnlessOverridden) {
    auto paths = Paths::resolve(doctor_cli(), environment_with_home("/home/u"));
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->runtime_root, resources_directory("/opt/kestrune") / "wine");
    EXPECT_EQ(paths->runtime_manifest, resources_directory("/opt/kestrune") / "runtime-manifest.json");

    Cli cli = doctor_cli();
    // A relative override must come back as given, neither made absolute nor joined to the
    // bundle's folder.
    cli.runtime_root = "relative/wine";
    cli.runtime_manifest = "m.json";
    auto overridden = Paths::resolve(cli, environment_with_home("/home/u"));
    ASSERT_TRUE(overridden);
    EXPECT_EQ(overridden->runtime_root, "relative/wine");
    EXPECT_EQ(overridden->runtime_manifest, "m.json");
}

TEST(PathsResolve, FailuresComeInTheirOrder) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::filesystem::path> executable;
        bool state_root_given;
        std::string_view message;  // empty: succeeds
    };
    // Rows with more than one problem pin down which check comes first: the first row lacks both
    // home and executable, and the home is reported. A given state root makes the home
    // unnecessary, yet it does not excuse a bad executable, as the last row shows.
    const std::vector<Case> cases = {
        {"", std::nullopt, false, text::home_unresolved},
        {std::nullopt, "/a/b/kstctl", false, text::home_unresolved},
        {std::nullopt, "/a/b/kstctl", true, ""},
        {"/home/u", std::nullopt, false, text::executable_unresolved},
        {"/home/u", std::filesystem::path("/"), false, text::executable_no_parent},
        {"/home/u", std::filesystem::path("/kstctl"), true, text::executable_not_bundled},
    };
    for (const Case& c : cases) {
        Cli cli = doctor_cli();
        if (c.state_root_given) cli.state_root = "/state";
        // Both overrides given: the executable is still examined.
        cli.runtime_root = "/rt";
        cli.runtime_manifest = "/rt.json";
        auto paths = Paths::resolve(cli, Environment{c.home, c.executable, std::nullopt, std::nullopt});
        if (c.message.empty()) {
            ASSERT_TRUE(paths);
            EXPECT_EQ(paths->state_root, "/state");
            continue;
        }
        ASSERT_FALSE(paths) << c.message;
        EXPECT_EQ(paths.error().code, "state_failed");
        EXPECT_EQ(paths.error().message, c.message);
        EXPECT_EQ(paths.error().exit_status, 4);
    }
}

TEST(CreatePrivateDirectory, TightensCreatesAndRefuses) {
    TempDir dir;
    // Neither "root" nor "state" exists yet, so missing parents have to be made as well.
    ASSERT_TRUE(create_private_directory(dir / "root/state"));
    struct stat status {};
    ::lstat((dir / "root/state").c_str(), &status);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    std::filesystem::create_directory(dir / "wide");
    ::chmod((dir / "wide").c_str(), 0755);
    ASSERT_TRUE(create_private_directory(dir / "wide"));
    ::lstat((dir / "wide").c_str(), &status);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // The link's target was tightened to 0700 just above, so its mode cannot be the reason for the
    // refusal: being a link is enough.
    std::filesystem::create_directory_symlink(dir / "wide", dir / "linked");
    test::write_file(dir / "file", "");
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    const std::vector<std::pair<const char*, std::string_view>> refusals = {
        {"linked", text::directory_unsafe},
        {"file", text::directory_not_created},
        {"dangling", text::directory_not_created},
    };
    for (const auto& [name, message] : refusals) {
        auto result = create_private_directory(dir / name);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().message, message) << name;
        EXPECT_EQ(result.error().exit_status, 4);
    }
}

}  // namespace
}  // namespace kst::ctl
