/*
 * Wraps the POSIX calls for state files and directories so that links, swapped files, interrupted
 * calls and short transfers are dealt with in one place. The common pattern is to look at a path
 * without following links, open it, then look again through the descriptor, since the path may
 * have changed meanwhile. FileIdentity is the snapshot compared between those looks, and
 * digest_file uses it before and after hashing. Opened descriptors are handed to the caller as
 * UniqueFd, and failures come back as values.
 */
#include "kst/file_util.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <system_error>
#include <vector>

#include "kst/platform/system.hpp"
#include "kst/sha256.hpp"

namespace kst {
namespace {

constexpr std::size_t digest_buffer_size = 65536;

// One observer for the whole process. It starts as null, so notify_read does nothing until one is
// set.
std::atomic<detail::ReadObserver> read_observer{nullptr};

LauncherError unsafe_state_file() { return LauncherError(msg::state_file_unsafe); }

}  // namespace

// Device and inode tell one file from another; size and modification time reveal a write to the
// same file. Two snapshots are equal when none of these differ.
FileIdentity FileIdentity::of(const struct stat& status) {
    const platform::FileTime modified = platform::modification_time(status);
    return FileIdentity{
        static_cast<std::uint64_t>(status.st_dev),
        static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::int64_t>(status.st_size),
        modified.seconds,
        modified.nanoseconds,
    };
}

LauncherError state_io() { return LauncherError(msg::state_io); }

LauncherError changed_file() { return LauncherError(msg::file_changed); }

// lstat describes a link itself, not its target, so a later S_ISREG test refuses links.
bool status_no_follow(const std::filesystem::path& path, struct stat& status) {
    return ::lstat(path.c_str(), &status) == 0;
}

bool status_of(int fd, struct stat& status) { return ::fstat(fd, &status) == 0; }

Result<UniqueFd, LauncherError> open_regular_file(const std::filesystem::path& path) {
    struct stat status {};
    if (!status_no_follow(path, status)) return fail(state_io());
    if (!S_ISREG(status.st_mode)) return fail(unsafe_state_file());
    // Something else can be swapped in between the look above and the open:
    // O_NONBLOCK keeps a FIFO from blocking the open for ever, and the type
    // of what was actually opened is checked before anything is read.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    // A link put in place after the first look ends here, because O_NOFOLLOW makes the open fail.
    // It is therefore reported as an I/O error, not as an unsafe file.
    if (fd < 0) return fail(state_io());
    // The descriptor gets its owner before the next checks, which can return early.
    UniqueFd file(fd);
    if (!status_of(file.get(), status)) return fail(state_io());
    if (!S_ISREG(status.st_mode)) return fail(unsafe_state_file());
    return file;
}

Result<UniqueFd, LauncherError> create_private_file(const std::filesystem::path& path) {
    int fd = -1;
    do {
        // O_EXCL makes the open fail if anything has this name, even a dangling link, so an
        // existing file is not reused or truncated. Mode 0600 applies from creation, leaving no
        // moment with wider access.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(state_io());
    return UniqueFd(fd);
}

Result<void, PrivateDirectoryFault> make_private_directory(const std::filesystem::path& path) {
    using Fault = PrivateDirectoryFault;
    struct stat status {};
    // stat follows links, so a link to a directory passes this step; the lstat below is what finds
    // it and returns linked.
    if (::stat(path.c_str(), &status) != 0) {
        // Nothing usable is there; a dangling link makes the creation fail.
        std::error_code error;
        // Missing parents are created too, with default permissions. Only the last directory is
        // narrowed to 0700 below.
        std::filesystem::create_directories(path, error);
        if (error) return fail(Fault::not_created);
    } else if (!S_ISDIR(status.st_mode)) {
        return fail(Fault::not_directory);
    }
    if (!status_no_follow(path, status)) return fail(Fault::not_inspected);
    if (S_ISLNK(status.st_mode)) return fail(Fault::linked);
    if (!S_ISDIR(status.st_mode)) return fail(Fault::not_directory);
    // The mode is set on an existing directory as well, so one found with 0755 leaves here with
    // 0700.
    if (::fchmodat(AT_FDCWD, path.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) {
        // A link that took the directory's place since the look above.
        return fail(errno == EOPNOTSUPP ? Fault::linked : Fault::not_protected);
    }
    return {};
}

Result<void, LauncherError> ensure_private_directory(const std::filesystem::path& path) {
    const auto made = make_private_directory(path);
    if (made) return {};
    // Five faults become two errors: a wrong kind of object is unsafe, the rest is I/O. Without a
    // default branch, a compiler can warn when a new fault is not sorted here.
    switch (made.error()) {
        case PrivateDirectoryFault::linked:
        case PrivateDirectoryFault::not_directory:
            return fail(LauncherError(msg::state_directory_unsafe));
        case PrivateDirectoryFault::not_created:
        case PrivateDirectoryFault::not_inspected:
        case PrivateDirectoryFault::not_protected:
            break;
    }
    return fail(state_io());
}

Result<FileDigest, LauncherError> digest_file(const std::filesystem::path& path) {
    struct stat first {};
    if (!status_no_follow(path, first)) return fail(state_io());
    if (!S_ISREG(first.st_mode)) return fail(unsafe_state_file());
    const FileIdentity first_identity = FileIdentity::of(first);

    auto file = open_regular_file(path);
    if (!file) return fail(file.error());

    struct stat opened {};
    if (!status_of(file->get(), opened)) return fail(state_io());
    // Ties the descriptor to the file seen first. A different regular file opened under the same
    // name differs in inode or device and is refused before any byte is hashed.
    if (FileIdentity::of(opened) != first_identity) return fail(changed_file());

    Sha256 hash;
    std::vector<unsigned char> buffer(digest_buffer_size, 0);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t count = ::read(file->get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(state_io());
        }
        if (count == 0) break;
        const auto length = static_cast<std::uint64_t>(count);
        // Written as a subtraction because total + length could itself wrap round and hide the
        // overflow.
        if (total > std::numeric_limits<std::uint64_t>::max() - length) {
            return fail(LauncherError(msg::file_too_large));
        }
        total += length;
        hash.update(std::span(buffer.data(), static_cast<std::size_t>(length)));
        detail::notify_read(file->get(), total);
    }

    struct stat after {};
    if (!status_of(file->get(), after)) return fail(state_io());
    // The byte count is checked as well as the identity: if the first look gave 100 bytes and the
    // reads gave 90, the digest is not returned.
    if (FileIdentity::of(after) != first_identity || total != static_cast<std::uint64_t>(first.st_size)) {
        return fail(changed_file());
    }
    return FileDigest{hash.hex_digest(), total};
}

// Accepts 64 lower-case hex digits, two for each of the 32 digest bytes. Upper case is refused, so
// equal digests are also equal as text.
bool valid_sha256(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool lower_hex = c >= 'a' && c <= 'f';
        if (!digit && !lower_hex) return false;
    }
    return true;
}

bool write_all(int fd, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take less than offered: of 10 bytes with 4 written, the next round offers the
        // last 6.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool write_all(int fd, std::string_view text) {
    return write_all(fd, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// Appends to out, and limit counts what out already holds: with 40 bytes in it and a limit of 100,
// at most 60 are read. True means end of file or limit reached, without saying which. After a
// failure, out keeps the bytes read so far.
bool read_up_to(int fd, std::uint64_t limit, std::string& out) {
    std::vector<char> buffer(digest_buffer_size);
    while (out.size() < limit) {
        const std::uint64_t wanted = std::min<std::uint64_t>(buffer.size(), limit - out.size());
        const ssize_t count = ::read(fd, buffer.data(), static_cast<std::size_t>(wanted));
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (count == 0) break;
        out.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return true;
}

Result<UniqueFd, LauncherError> lock_directory(const std::filesystem::path& directory) {
    int fd = -1;
    do {
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(state_io());
    UniqueFd owned(fd);
    int result = -1;
    do {
        // Waits until no other open of the directory holds the lock. The lock belongs to this open
        // file, so it lasts as long as the returned descriptor is kept open.
        result = ::flock(owned.get(), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return fail(state_io());
    return owned;
}

// Flushes the directory itself, which is what makes a created or renamed entry last through a
// crash; syncing the file alone does not cover its name. A failing close also counts as failure.
bool sync_directory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    UniqueFd owned(fd);
    if (::fsync(owned.get()) != 0) return false;
    return owned.close();
}

namespace detail {
void set_read_observer(ReadObserver observer) { read_observer.store(observer); }
void notify_read(int fd, std::uint64_t bytes_so_far) {
    // The pointer is loaded once, so the value tested is the value called even if another thread
    // changes the observer in between.
    if (auto observer = read_observer.load(std::memory_order_relaxed)) observer(fd, bytes_so_far);
}
}  // namespace detail

}  // namespace kst
