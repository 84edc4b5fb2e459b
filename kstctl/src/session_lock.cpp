#include "kst/ctl/session_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "kst/ctl/paths.hpp"

namespace kst::ctl {

Result<SessionLock, CliFailure> SessionLock::acquire(const std::filesystem::path& lock_path) {
    if (!lock_path.has_relative_path() || !lock_path.has_parent_path()) {
        return fail(CliFailure::make("state_failed", text::lock_no_parent, exit_status::state));
    }
    if (auto created = create_private_directory(lock_path.parent_path()); !created) return fail(created.error());

    int fd = -1;
    do {
        fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(CliFailure::make("state_failed", text::lock_not_opened, exit_status::state));
    UniqueFd file(fd);

    int locked = -1;
    do {
        locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        return fail(CliFailure::make("panel_already_running", text::panel_already_running, exit_status::session));
    }
    return SessionLock(std::move(file));
}

SessionLock& SessionLock::operator=(SessionLock&& other) noexcept {
    if (this != &other) {
        release();
        file_ = std::move(other.file_);
    }
    return *this;
}

SessionLock::~SessionLock() { release(); }

void SessionLock::release() {
    if (!file_.valid()) return;
    ::flock(file_.get(), LOCK_UN);
    file_.reset();
}

}  // namespace kst::ctl
