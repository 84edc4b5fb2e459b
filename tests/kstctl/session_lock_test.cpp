// The one-session-per-state-root lock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "kst/ctl/session_lock.hpp"
#include "test_support.hpp"

namespace kst::ctl {
namespace {

void expect_failure(const Result<SessionLock, CliFailure>& result, std::string_view code, std::string_view message,
                    int exit_status) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code);
    EXPECT_EQ(result.error().message, message);
    EXPECT_EQ(result.error().exit_status, exit_status);
}

TEST(SessionLock, HoldsOffASecondSessionUntilReleased) {
    test::TempDir dir;
    const auto lock_path = dir / "root/state/session.lock";
    {
        auto first = SessionLock::acquire(lock_path);
        ASSERT_TRUE(first) << first.error().message;
        struct stat status {};
        ASSERT_EQ(::stat(lock_path.parent_path().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700);
        ASSERT_EQ(::lstat(lock_path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 0777, 0600);

        // flock belongs to the open file, so a second open in this same
        // process conflicts exactly as another service would.
        expect_failure(SessionLock::acquire(lock_path), "panel_already_running", text::panel_already_running, 6);

        // Moving the lock keeps it held.
        SessionLock moved = std::move(*first);
        expect_failure(SessionLock::acquire(lock_path), "panel_already_running", text::panel_already_running, 6);
    }
    // Released by destruction; the file stays and is simply locked again.
    EXPECT_TRUE(std::filesystem::exists(lock_path));
    auto again = SessionLock::acquire(lock_path);
    EXPECT_TRUE(again);
}

TEST(SessionLock, RefusesPathsItCannotOwnSafely) {
    test::TempDir dir;
    expect_failure(SessionLock::acquire("session.lock"), "state_failed", text::lock_no_parent, 4);

    std::filesystem::create_directories(dir / "state");
    test::write_file(dir / "target", "");
    std::filesystem::create_symlink(dir / "target", dir / "state/session.lock");
    expect_failure(SessionLock::acquire(dir / "state/session.lock"), "state_failed", text::lock_not_opened, 4);

    std::filesystem::create_directories(dir / "other/state/session.lock");
    expect_failure(SessionLock::acquire(dir / "other/state/session.lock"), "state_failed", text::lock_not_opened, 4);

    // A "state" that is a link is not accepted as the private parent.
    std::filesystem::create_directories(dir / "real-state");
    std::filesystem::create_directories(dir / "linked");
    std::filesystem::create_directory_symlink(dir / "real-state", dir / "linked/state");
    expect_failure(SessionLock::acquire(dir / "linked/state/session.lock"), "state_failed", text::directory_unsafe, 4);
    EXPECT_FALSE(std::filesystem::exists(dir / "real-state/session.lock"));
}

}  // namespace
}  // namespace kst::ctl
