#pragma once

// One panel session per state root: an exclusive, non-blocking advisory lock
// on "state/session.lock". The file is created empty when missing and never
// deleted; the operating system drops the lock when the process ends, so a
// killed service never leaves a stale session behind.

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "kst/ctl/response.hpp"
#include "kst/file_util.hpp"
#include "kst/result.hpp"

namespace kst::ctl {

class SessionLock {
public:
    // Creates the parent as a private directory, opens the file (no final
    // link, close-on-exec so Wine never inherits it) and locks it without waiting.
    static Result<SessionLock, CliFailure> acquire(const std::filesystem::path& lock_path);

    SessionLock(SessionLock&&) noexcept = default;
    SessionLock& operator=(SessionLock&&) noexcept;
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;
    // Unlocks (errors ignored) and closes: the only way to release.
    ~SessionLock();

private:
    explicit SessionLock(UniqueFd file) : file_(std::move(file)) {}
    void release();

    UniqueFd file_;
};

// The process that holds the session lock on `lock_path`, as the kernel's
// lock table names it (Linux; elsewhere none is known). A session is ended
// through its supervising service, which stops its own Wine: a Wine server
// inside another run's sandbox cannot be reached from outside it.
std::optional<pid_t> session_lock_holder(const std::filesystem::path& lock_path);

}  // namespace kst::ctl
