/*
 * Lets one holder at a time have a session, by an exclusive flock on a file, and finds out which
 * process holds it. acquire opens the file and tries the lock without waiting; the descriptor then
 * lives in the returned object, which unlocks and closes it when destroyed. session_lock_holder
 * takes no lock itself: it looks for the file's device and inode in /proc/locks.
 */
#include "kst/ctl/session_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

#include "kst/ctl/paths.hpp"

namespace kst::ctl {

Result<SessionLock, CliFailure> SessionLock::acquire(const std::filesystem::path& lock_path) {
    if (!lock_path.has_relative_path() || !lock_path.has_parent_path()) {
        return fail(CliFailure::make(text::lock_no_parent));
    }
    if (auto created = create_private_directory(lock_path.parent_path()); !created) return fail(created.error());

    int fd = -1;
    do {
        // O_CLOEXEC matters for the lock too: a program that inherited this descriptor would share
        // the lock and could keep it held.
        fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(CliFailure::make(text::lock_not_opened));
    UniqueFd file(fd);

    int locked = -1;
    do {
        locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        return fail(CliFailure::make(text::panel_already_running));
    }
    return SessionLock(std::move(file));
}

SessionLock& SessionLock::operator=(SessionLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is given up before the other one is taken over.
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

std::optional<pid_t> session_lock_holder(const std::filesystem::path& lock_path) {
    struct stat status {};
    if (::lstat(lock_path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // Lines read "1: FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE 0 EOF", the
    // device numbers in hexadecimal; waiting requests start with "->".
    char wanted[64];
    // For example, device 259:1 with inode 1234 gives "103:01:1234".
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%" PRIuMAX, major(status.st_dev), minor(status.st_dev),
                  static_cast<std::uintmax_t>(status.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        char kind[16] = {};
        char access[16] = {};
        char file[64] = {};
        long pid = 0;
        // A waiting request puts "->" into kind, so %ld meets "WRITE", fewer than four fields
        // convert and the line is skipped.
        if (std::sscanf(line.c_str(), "%*[0-9]: %15s %*s %15s %ld %63s", kind, access, &pid, file) != 4) continue;
        if (std::string_view(kind) == "FLOCK" && std::string_view(access) == "WRITE" &&
            std::string_view(file) == wanted && pid > 0) {
            return static_cast<pid_t>(pid);
        }
    }
    return std::nullopt;
}

}  // namespace kst::ctl
