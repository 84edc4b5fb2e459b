// Staging the exact bytes of a panel into the prefix and checking the copy
// before it runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "kst/file_util.hpp"
#include "kst/staging.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

// Expected digest of panels/valid.exe. The tests use it as the directory name that stage_panel
// must choose and as the digest handed to verify_staged_panel, so replacing that fixture means
// updating this text too.
constexpr std::string_view valid_sha256 = "5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81";
constexpr std::string_view other_sha256 = "41c8fac1b8f2ef33087f8603eed830edc8881b5ce35738aba18d9804967a32f6";

std::filesystem::path panel(std::string_view name) { return test::data_file("panels/" + std::string(name)); }

// Uses lstat, so a link reports its own mode, not its target's. The mask drops the file type and
// keeps the permission and special bits, which lets callers compare with plain octal such as 0400.
// If lstat fails, the expectation is recorded and the zeroed struct gives mode 0.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

struct stat status_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

void expect_launcher_error(const LauncherError& error, LauncherErrorCode code, std::string_view message) {
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.message(), message);
}

// A StageError can carry a launcher error or an inspection error, so the pointer is checked before
// it is dereferenced. The ASSERT leaves only this helper; the calling test carries on.
void expect_stage_error(const StageError& error, LauncherErrorCode code, std::string_view message) {
    ASSERT_NE(error.launcher(), nullptr) << error.display();
    expect_launcher_error(*error.launcher(), code, message);
}

// Puts a file at the staged location by hand, read-only like a real copy.
std::filesystem::path plant_staged_copy(const std::filesystem::path& root, std::string_view digest,
                                        const std::filesystem::path& content_from) {
    const auto directory = root / std::string(digest);
    std::filesystem::create_directories(directory);
    const auto staged = directory / "panel.exe";
    std::filesystem::copy_file(content_from, staged);
    // Set after the copy, because copy_file brings the fixture's own permission bits along. The
    // result is 0400, the same mode stage_panel produces.
    std::filesystem::permissions(staged, std::filesystem::perms::owner_read);
    return staged;
}

TEST(Staging, CopiesTheExactBytesReadOnlyIntoTheDigestDirectory) {
    test::TempDir dir;
    // Neither level of this path is made by the test, so stage_panel has to create the parents as
    // well as the digest directory.
    const auto root = dir / "drive_c/HarlunePanels";
    auto staged = stage_panel(panel("valid.exe"), root);
    ASSERT_TRUE(staged) << staged.error().display();

    EXPECT_EQ(staged->staged_path, root / std::string(valid_sha256) / "panel.exe");
    EXPECT_EQ(staged->inspection.sha256, valid_sha256);
    EXPECT_EQ(staged->inspection.display_name, "valid.exe");  // the source's inspection
    EXPECT_EQ(test::read_file(staged->staged_path), test::read_file(panel("valid.exe")));
    EXPECT_EQ(mode_of(staged->staged_path), 0400);
    EXPECT_EQ(mode_of(root), 0700);
    EXPECT_EQ(mode_of(root / std::string(valid_sha256)), 0700);

    auto verified = verify_staged_panel(staged->staged_path, valid_sha256);
    ASSERT_TRUE(verified) << verified.error().message();
    EXPECT_EQ(verified->sha256, valid_sha256);
    // Verification inspects the staged file itself, hence "panel.exe" here, while the result of
    // stage_panel above keeps the name of the source.
    EXPECT_EQ(verified->display_name, "panel.exe");

    // A second panel gets its own directory beside the first.
    auto other = stage_panel(panel("two_tables_higher_matches.exe"), root);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->staged_path, root / std::string(other_sha256) / "panel.exe");
}

// Staging the same panel twice must succeed both times and leave the first file in place. Equal
// bytes would not prove that, since a rewritten copy has the same bytes, so the file's identity
// and change time are compared.
TEST(Staging, AnExistingCopyIsVerifiedAndNeverRewritten) {
    test::TempDir dir;
    auto first = stage_panel(panel("valid.exe"), dir.path());
    ASSERT_TRUE(first);
    const struct stat before = status_of(first->staged_path);

    auto second = stage_panel(panel("valid.exe"), dir.path());
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(second->staged_path, first->staged_path);
    const struct stat after = status_of(second->staged_path);
    EXPECT_EQ(FileIdentity::of(after), FileIdentity::of(before));
    // A write, chmod or rename updates the change time, even if it ends with the same bytes and
    // mode as before.
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

// Each case spoils a good copy in one way and names the message of the check that must catch it.
// The error code is the same throughout, so only the message tells the cases apart. Mode 0420
// gives the owner no write bit, which shows that the group's bit counts too.
TEST(Staging, ExistingContentThatFailsVerificationStaysAndKeepsFailing) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& staged)> spoil;
        std::string_view message;
    };
    const std::vector<Case> cases = {
        {"made writable", [](const auto& staged) { ::chmod(staged.c_str(), 0600); }, msg::stage_writable},
        {"group writable", [](const auto& staged) { ::chmod(staged.c_str(), 0420); }, msg::stage_writable},
        {"other content",
         [](const auto& staged) {
             // The copy is read-only and copy_file refuses an existing target by default, so the
             // old file has to go first. The replacement is a panel that stages well under its own
             // digest; here it sits in the directory of another one.
             std::filesystem::remove(staged);
             std::filesystem::copy_file(panel("two_tables_higher_matches.exe"), staged);
             ::chmod(staged.c_str(), 0400);
         },
         msg::stage_not_trusted},
        {"not a panel",
         [](const auto& staged) {
             // console.exe fails inspection as a source as well, but found at the staged path it
             // is reported as a launcher error with the policy message.
             std::filesystem::remove(staged);
             std::filesystem::copy_file(panel("console.exe"), staged);
             ::chmod(staged.c_str(), 0400);
         },
         msg::stage_policy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto first = stage_panel(panel("valid.exe"), dir.path());
        ASSERT_TRUE(first);
        c.spoil(first->staged_path);
        const std::string spoiled = test::read_file(first->staged_path);

        // Two attempts, because a first failure that deleted or repaired the copy would let the
        // second one succeed. The bytes are compared after each.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto again = stage_panel(panel("valid.exe"), dir.path());
            ASSERT_FALSE(again);
            expect_stage_error(again.error(), LauncherErrorCode::stage_verification_failed, c.message);
            EXPECT_EQ(test::read_file(first->staged_path), spoiled);
        }
        // Calling the verifier directly must give the same code and message as staging did, so
        // both entry points agree on why a copy is refused.
        auto verified = verify_staged_panel(first->staged_path, valid_sha256);
        ASSERT_FALSE(verified);
        expect_launcher_error(verified.error(), LauncherErrorCode::stage_verification_failed, c.message);
    }
}

TEST(Staging, LinksAtTheStagedPathAreNeverWrittenThrough) {
    test::TempDir dir;
    const auto root = dir / "panels";
    const auto staged = root / std::string(valid_sha256) / "panel.exe";
    std::filesystem::create_directories(staged.parent_path());

    // A dangling link: exclusive creation refuses the name and writes nothing at the target.
    std::filesystem::create_symlink(dir / "elsewhere.exe", staged);
    auto dangling = stage_panel(panel("valid.exe"), root);
    ASSERT_FALSE(dangling);
    // The dangling link ends in stage_conflict, while the link further down, whose target exists,
    // ends in stage_verification_failed.
    expect_stage_error(dangling.error(), LauncherErrorCode::stage_conflict, msg::stage_exists);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.exe"));
    EXPECT_TRUE(std::filesystem::is_symlink(staged));

    // A link to a genuine read-only copy of the same panel is still refused.
    std::filesystem::remove(staged);
    // Bytes, digest directory name and mode are all right in this copy, so the link itself is the
    // one thing left to refuse.
    const auto real = plant_staged_copy(dir / "other", valid_sha256, panel("valid.exe"));
    std::filesystem::create_symlink(real, staged);
    auto linked = stage_panel(panel("valid.exe"), root);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().launcher()->code(), LauncherErrorCode::stage_verification_failed);
    EXPECT_TRUE(std::filesystem::is_symlink(staged));
}

// Rewrites the staged copy the first time the post-copy inspection reads it.
std::filesystem::path tamper_target;
// Makes the hook act once, and lets the test prove that it acted at all. Without that proof the
// test could fail to alter anything unnoticed.
bool tampered = false;

// Read observer that turns the descriptor into a path through /proc/self/fd. Reads of the source
// panel are ignored because its directory differs from the digest directory that the test put in
// tamper_target.
void tamper_with_copy(int fd, std::uint64_t) {
    if (tampered) return;
    std::error_code error;
    const auto opened = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    // The post-copy check reads the temporary copy beside the final name.
    if (error || opened.parent_path() != tamper_target.parent_path() ||
        !is_stage_temporary_name(opened.filename().native())) {
        return;
    }
    // From here on the variable holds the temporary file's real path instead of the final one, so
    // the test can check that this very file was deleted.
    tamper_target = opened;
    tampered = true;
    ::chmod(tamper_target.c_str(), 0600);
    // The chmod before this gives the owner write permission, and the one after the write restores
    // 0400, so the changed content is what the check has to notice, not the mode.
    const int out = ::open(tamper_target.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    ASSERT_EQ(::pwrite(out, "X", 1, 70000), 1);
    ::close(out);
    ::chmod(tamper_target.c_str(), 0400);
}

TEST(Staging, ACopyAlteredBeforeItsPostCopyCheckIsDeleted) {
    test::TempDir dir;
    // The target and the flag must be set before the observer is installed, since the hook reads
    // both on its first call.
    tamper_target = dir / std::string(valid_sha256) / "panel.exe";
    tampered = false;
    detail::set_read_observer(tamper_with_copy);
    auto staged = stage_panel(panel("valid.exe"), dir.path());
    // Cleared before the assertions: a failing ASSERT returns from the test at once and would
    // leave the hook active for the tests that follow.
    detail::set_read_observer(nullptr);

    ASSERT_TRUE(tampered);
    ASSERT_FALSE(staged);
    ASSERT_NE(staged.error().launcher(), nullptr);
    EXPECT_EQ(staged.error().launcher()->code(), LauncherErrorCode::stage_verification_failed);
    // Either message is accepted, so the test does not fix which check reports the change.
    EXPECT_TRUE(staged.error().display() == msg::stage_post_copy ||
                staged.error().display() == msg::stage_digest_mismatch)
        << staged.error().display();
    EXPECT_FALSE(std::filesystem::exists(tamper_target));
    EXPECT_FALSE(std::filesystem::exists(dir / std::string(valid_sha256) / "panel.exe"));  // never published
    EXPECT_TRUE(std::filesystem::is_directory(tamper_target.parent_path()));               // directories stay
}

// Inspection has to come before any directory is made. The failure therefore arrives as an
// inspection error, and not even the root exists afterwards.
TEST(Staging, ASourceThatFailsInspectionCreatesNothing) {
    test::TempDir dir;
    const auto root = dir / "panels";
    auto staged = stage_panel(panel("console.exe"), root);
    ASSERT_FALSE(staged);
    ASSERT_NE(staged.error().inspection(), nullptr);
    EXPECT_EQ(staged.error().inspection()->code(), InspectionErrorCode::unsupported_subsystem);
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(Staging, VerificationChecksTheDigestTextBeforeTouchingTheFile) {
    test::TempDir dir;
    const auto staged = plant_staged_copy(dir.path(), valid_sha256, panel("valid.exe"));
    std::string upper(valid_sha256);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Upper case, 63 characters, 65 characters, 64 with a non-hex "g", and empty: a digest must be
    // exactly 64 lower-case hex digits.
    for (const std::string& digest : {upper, std::string(valid_sha256.substr(1)), std::string(valid_sha256) + "0",
                                      std::string(63, 'a') + "g", std::string()}) {
        SCOPED_TRACE(digest);
        // The good copy and the missing path must give the same digest message. If the file were
        // looked at first, the missing one would report stage_writable, as it does below with a
        // valid digest.
        for (const auto& path : {staged, dir / "missing.exe"}) {
            auto verified = verify_staged_panel(path, digest);
            ASSERT_FALSE(verified);
            expect_launcher_error(verified.error(), LauncherErrorCode::stage_verification_failed,
                                  msg::stage_trusted_digest_invalid);
        }
    }
    // A path whose metadata cannot be read counts as writable.
    auto missing = verify_staged_panel(dir / "missing.exe", valid_sha256);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), msg::stage_writable);
    EXPECT_TRUE(staged_file_is_writable(dir / "missing.exe"));
    EXPECT_FALSE(staged_file_is_writable(staged));
}

// CreatedStage owns its temporary file: leaving the scope deletes it unless it was published. The
// blocks cover a stage that is abandoned, one that is published, and one whose publishing is
// refused.
TEST(Staging, CreatedStageIsPublishedWholeOrNotAtAll) {
    test::TempDir dir;
    const std::string bytes = "content";
    const std::span<const unsigned char> content(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    {
        auto created = CreatedStage::create(dir / ".incoming.1.exe");
        ASSERT_TRUE(created);
        EXPECT_EQ(mode_of(dir / ".incoming.1.exe"), 0600);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / ".incoming.1.exe"));
    {
        auto created = CreatedStage::create(dir / ".incoming.2.exe");
        ASSERT_TRUE(created);
        ASSERT_TRUE(created->write_read_only(content));
        ASSERT_TRUE(created->publish(dir / "b.exe"));
        auto again = CreatedStage::create(dir / "b.exe");
        ASSERT_FALSE(again);
        expect_launcher_error(again.error(), LauncherErrorCode::stage_conflict, msg::stage_exists);
    }
    // Read after the scope has closed, so the guard that published has been destroyed too and must
    // not have taken the final file with it.
    EXPECT_EQ(test::read_file(dir / "b.exe"), "content");  // the refused second guard deleted nothing
    EXPECT_EQ(mode_of(dir / "b.exe"), 0400);
    EXPECT_FALSE(std::filesystem::exists(dir / ".incoming.2.exe"));
    {
        // A taken final name (a dangling link too) is never replaced.
        std::filesystem::create_symlink(dir / "nowhere", dir / "c.exe");
        auto created = CreatedStage::create(dir / ".incoming.3.exe");
        ASSERT_TRUE(created);
        ASSERT_TRUE(created->write_read_only(content));
        // One guard tries both names, so a refused publish must leave it owning its temporary
        // file, which is then gone once the scope ends.
        for (const char* taken : {"b.exe", "c.exe"}) {
            auto published = created->publish(dir / taken);
            ASSERT_FALSE(published);
            expect_launcher_error(published.error(), LauncherErrorCode::stage_conflict, msg::stage_exists);
        }
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "c.exe"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".incoming.3.exe"));
}

TEST(Staging, LeftoverTemporariesAreRemovedAndTheCopyWritten) {
    test::TempDir dir;
    const auto folder = dir / std::string(valid_sha256);
    std::filesystem::create_directories(folder);
    // What killed runs leave: a partial copy, a read-only one, a link.
    test::write_file(folder / stage_temporary_name(4242), "partial");
    // Complete and soon read-only, just like a finished copy, yet its temporary name alone is
    // enough for it to be cleared away.
    test::write_file(folder / stage_temporary_name(4243), test::read_file(panel("valid.exe")));
    std::filesystem::permissions(folder / stage_temporary_name(4243), std::filesystem::perms::owner_read);
    std::filesystem::create_symlink(panel("valid.exe"), folder / stage_temporary_name(4244));
    // Does not match the temporary pattern, so the cleanup must leave it alone.
    test::write_file(folder / "notes.txt", "kept");

    auto staged = stage_panel(panel("valid.exe"), dir.path());
    ASSERT_TRUE(staged) << staged.error().display();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // directory_iterator gives no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "panel.exe"}));
    EXPECT_EQ(test::read_file(staged->staged_path), test::read_file(panel("valid.exe")));
    EXPECT_TRUE(std::filesystem::exists(panel("valid.exe")));  // a link's target is untouched

    // A temporary name is ".incoming.", digits, then ".exe". The refused names each miss a part of
    // that; refusing "panel.exe" matters most, as the cleanup would otherwise take the published
    // copy.
    for (const auto& [name, temporary] : std::vector<std::pair<std::string, bool>>{{stage_temporary_name(1), true},
                                                                                   {".incoming.12.exe", true},
                                                                                   {"panel.exe", false},
                                                                                   {".incoming..exe", false},
                                                                                   {".incoming.1.tmp", false},
                                                                                   {"incoming.1.exe", false}}) {
        EXPECT_EQ(is_stage_temporary_name(name), temporary) << name;
    }
}

}  // namespace
}  // namespace kst
