// Each panel runs in a prefix of its own, made from the pristine one: what
// one panel leaves in Wine's prefix never reaches another, its own prefix
// keeps it for the next run, and the system folder it shares with the
// pristine prefix cannot be changed from inside the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "kst/prefix_copy.hpp"
#include "kst/sha256.hpp"
#include "service_session.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;
using test::ServiceSession;

ino_t inode_of(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

std::string code_of(const test::ProcessResult& result) { return nlohmann::json::parse(result.out)["code"]; }

TEST(PanelPrefix, WhatOnePanelLeavesInWineNeverReachesAnother) {
    ServiceSession session;
    session.prepare_trusted();
    const contract::StateLayout layout = session.layout();
    const fs::path library = "drive_c/windows/system32/kernel32.dll";
    const std::string pristine_library = test::read_file(layout.pristine_prefix() / library);

    session.control("panel.mode", "persist");
    const auto first = session.run({"launch", session.source().string(), "--wait"});
    ASSERT_EQ(code_of(first), "panel_exited") << first.out;
    EXPECT_EQ(test::read_file(session.control() / "panel.system-folder"), "refused\n");
    EXPECT_TRUE(fs::exists(session.prefix() / "drive_c/left-by-panel.txt"));
    // The system folder is the pristine prefix's, unchanged.
    EXPECT_EQ(inode_of(session.prefix() / library), inode_of(layout.pristine_prefix() / library));
    EXPECT_EQ(test::read_file(layout.pristine_prefix() / library), pristine_library);
    EXPECT_FALSE(fs::exists(layout.pristine_prefix() / "drive_c/left-by-panel.txt"));

    // Another panel (the same program with other bytes after it) gets a prefix
    // of its own, without what the first one left.
    const fs::path other = session.root() / "other-panel.exe";
    test::write_file(other, test::read_file(session.source()) + std::string(16, 'x'));
    const std::string other_sha256 = sha256_hex(test::read_file(other));
    session.control("panel.mode", "exit 0");
    ASSERT_EQ(session.run({"prepare", other.string(), "--trust", other_sha256}).exit_status, 0);
    const auto second = session.run({"launch", other.string(), "--wait"});
    ASSERT_EQ(code_of(second), "panel_exited") << second.out;
    EXPECT_NE(layout.panel_prefix(other_sha256), session.prefix());
    EXPECT_TRUE(fs::exists(layout.panel_prefix(other_sha256) / "drive_c/windows/system32/kernel32.dll"));
    EXPECT_FALSE(fs::exists(layout.panel_prefix(other_sha256) / "drive_c/left-by-panel.txt"));

    // The first panel's own prefix kept what it left.
    ASSERT_EQ(code_of(session.run({"launch", session.source().string(), "--wait"})), "panel_exited");
    EXPECT_TRUE(fs::exists(session.prefix() / "drive_c/left-by-panel.txt"));
}

// The one prefix earlier versions shared among all panels may hold what any
// panel wrote; it is removed, never used.
TEST(PanelPrefix, ThePrefixEarlierVersionsSharedIsRemoved) {
    ServiceSession session;
    const fs::path shared = session.layout().shared_prefix_of_earlier_versions();
    fs::create_directories(shared / "drive_c/windows");
    test::write_file(shared / "system.reg", "RunServices");
    session.prepare_trusted();
    EXPECT_FALSE(fs::exists(fs::symlink_status(shared)));
    EXPECT_TRUE(fs::exists(session.prefix() / "dosdevices/c:"));
}

// "forget" takes back the trust in a panel's bytes and removes its prefix,
// staged copy included; never while a panel runs, and only for a digest.
TEST(PanelPrefix, ForgetTakesBackTheTrustAndRemovesThePanelsPrefix) {
    ServiceSession session;
    session.prepare_trusted();
    const std::string sha256 = session.panel_sha256();

    auto running = session.start({"launch", session.source().string(), "--wait"});
    ASSERT_TRUE(session.wait_for_panel_start());
    const auto busy = session.run({"forget", sha256});
    EXPECT_EQ(code_of(busy), "panel_already_running") << busy.out;
    EXPECT_TRUE(fs::exists(session.staged()));
    running->send(SIGTERM);
    EXPECT_EQ(code_of(running->finish()), "panel_closed");

    const auto forgotten = session.run({"forget", sha256});
    EXPECT_EQ(forgotten.exit_status, 0);
    EXPECT_EQ(forgotten.err, "");
    const auto answer = nlohmann::json::parse(forgotten.out);
    EXPECT_EQ(answer["code"], "panel_forgotten");
    EXPECT_EQ(answer["data"], (nlohmann::json{{"prefix_removed", true}, {"sha256", sha256}, {"trust_removed", true}}));
    EXPECT_FALSE(fs::exists(session.prefix()));
    EXPECT_TRUE(fs::exists(session.layout().pristine_prefix() / "dosdevices/c:"));
    EXPECT_EQ(code_of(session.run({"launch", session.source().string(), "--wait"})), "trust_required");

    const auto again = nlohmann::json::parse(session.run({"forget", sha256}).out);
    EXPECT_EQ(again["data"], (nlohmann::json{{"prefix_removed", false}, {"sha256", sha256}, {"trust_removed", false}}));

    // Only a digest names a prefix.
    for (const std::string& refused : {std::string(".."), std::string("pristine"), std::string(64, 'A'),
                                       sha256.substr(1), "../" + sha256.substr(3)}) {
        SCOPED_TRACE(refused);
        const auto result = session.run({"forget", refused});
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(code_of(result), "invalid_arguments");
    }
    EXPECT_TRUE(fs::exists(session.layout().pristine_prefix()));
}

// Making a panel's prefix: folders and links as they are, Wine's system
// folders as hard links, every other file a copy of its own; nothing else.
TEST(PanelPrefix, IsMadeFromThePristineOneWithSharedSystemFiles) {
    test::TempDir dir;
    const fs::path pristine = dir / "pristine";
    fs::create_directories(pristine / "drive_c/windows/system32/drivers");
    fs::create_directories(pristine / "drive_c/windows/syswow64");
    fs::create_directories(pristine / "dosdevices");
    test::write_file(pristine / "drive_c/windows/system32/drivers/a.sys", "driver");
    test::write_file(pristine / "drive_c/windows/syswow64/b.dll", "library");
    test::write_file(pristine / "drive_c/windows/win.ini", "settings");
    test::write_file(pristine / "system.reg", "registry");
    fs::create_symlink("../drive_c", pristine / "dosdevices/c:");
    ASSERT_EQ(::mkfifo((pristine / "drive_c/pipe").c_str(), 0600), 0);

    // A half-made prefix from an interrupted run is no obstacle.
    fs::create_directories(dir / ".panel.making/stale");
    const fs::path panel = dir / "panel";
    ASSERT_TRUE(make_panel_prefix(pristine, panel));
    EXPECT_FALSE(fs::exists(dir / ".panel.making"));

    for (const char* shared : {"drive_c/windows/system32/drivers/a.sys", "drive_c/windows/syswow64/b.dll"}) {
        EXPECT_EQ(inode_of(panel / shared), inode_of(pristine / shared)) << shared;
    }
    for (const char* own : {"drive_c/windows/win.ini", "system.reg"}) {
        EXPECT_NE(inode_of(panel / own), inode_of(pristine / own)) << own;
        EXPECT_EQ(test::read_file(panel / own), test::read_file(pristine / own)) << own;
    }
    EXPECT_EQ(fs::read_symlink(panel / "dosdevices/c:"), fs::path("../drive_c"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(panel / "drive_c/pipe")));

    // An existing prefix is never overwritten.
    test::write_file(panel / "system.reg", "the panel's own");
    EXPECT_FALSE(make_panel_prefix(pristine, panel));
    EXPECT_EQ(test::read_file(panel / "system.reg"), "the panel's own");
    EXPECT_FALSE(make_panel_prefix(dir / "missing", dir / "another"));
    EXPECT_FALSE(fs::exists(dir / "another"));
}

// Linking a panel's system folders anew to a pristine prefix that another
// runtime made: the old files go, the new ones are the pristine prefix's; a
// folder the new pristine prefix lacks goes too; the panel's own files stay.
// A link on the way, which a panel could have left, is refused before
// anything is removed, so nothing outside the prefix is touched.
TEST(PanelPrefix, SystemFoldersAreLinkedAnewToThePristineOne) {
    test::TempDir dir;
    const fs::path pristine = dir / "pristine";
    const fs::path panel = dir / "panel";
    fs::create_directories(pristine / "drive_c/windows/system32/drivers");
    test::write_file(pristine / "drive_c/windows/system32/drivers/a.sys", "new driver");
    fs::create_directories(panel / "drive_c/windows/system32");
    fs::create_directories(panel / "drive_c/windows/syswow64");
    test::write_file(panel / "drive_c/windows/system32/old.dll", "old library");
    test::write_file(panel / "drive_c/windows/syswow64/b.dll", "old library");
    test::write_file(panel / "drive_c/windows/win.ini", "the panel's own");

    ASSERT_TRUE(relink_shared_system_folders(pristine, panel));
    EXPECT_EQ(inode_of(panel / "drive_c/windows/system32/drivers/a.sys"),
              inode_of(pristine / "drive_c/windows/system32/drivers/a.sys"));
    EXPECT_FALSE(fs::exists(panel / "drive_c/windows/system32/old.dll"));
    EXPECT_FALSE(fs::exists(panel / "drive_c/windows/syswow64"));
    EXPECT_EQ(test::read_file(panel / "drive_c/windows/win.ini"), "the panel's own");

    // drive_c/windows made a link to a folder of the user's.
    const fs::path users_folder = dir / "documents";
    fs::create_directories(users_folder / "system32");
    test::write_file(users_folder / "system32/letter.txt", "the user's");
    fs::remove_all(panel / "drive_c/windows");
    fs::create_directory_symlink(users_folder, panel / "drive_c/windows");
    EXPECT_FALSE(relink_shared_system_folders(pristine, panel));
    EXPECT_EQ(test::read_file(users_folder / "system32/letter.txt"), "the user's");
}

}  // namespace
}  // namespace kst
