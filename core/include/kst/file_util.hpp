#pragma once

// Safe access to launcher-owned state: a final symbolic link is never
// followed, only the expected file type is accepted, and whatever the
// operating system reports goes no further than a fixed error value.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kst/error.hpp"
#include "kst/platform/unique_fd.hpp"
#include "kst/result.hpp"

namespace kst {

// Descriptors are owned the way every program of the project owns them.
using platform::UniqueFd;

// Device, inode, size and modification time to the nanosecond: equal
// identities before and after reading mean nobody replaced or rewrote the file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanoseconds = 0;

    static FileIdentity of(const struct stat& status);
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileDigest {
    std::string sha256;
    std::uint64_t size_bytes = 0;
};

// The fixed I/O failure; the operating-system error is deliberately dropped.
LauncherError state_io();
LauncherError changed_file();

// Opens read-only without blocking (a FIFO swapped in cannot hang the caller)
// and without following a final link; anything but a regular file is refused.
Result<UniqueFd, LauncherError> open_regular_file(const std::filesystem::path& path);
Result<UniqueFd, LauncherError> create_private_file(const std::filesystem::path& path);

// What stopped make_private_directory; each caller words it for its readers.
enum class PrivateDirectoryFault {
    not_created,    // nothing was at the path (links followed) and it could not be made
    not_inspected,  // the path's own status could not be read
    not_directory,  // another kind of file is there (a link to one included)
    linked,         // a link to a directory is there
    not_protected,  // its mode could not be set
};
// The one way launcher state gets a private directory: makes sure `path` is
// a real directory, not a link, with mode 0700. When nothing is there it is
// created with its missing parents (whose modes the umask decides); a link or
// another kind of file is refused. The mode is set without following a link,
// so one swapped in after the check cannot pass the change to its target.
Result<void, PrivateDirectoryFault> make_private_directory(const std::filesystem::path& path);
// The same with the core's errors: unsafe_state_path for a link or another
// kind of file, state_io_failed for the rest.
Result<void, LauncherError> ensure_private_directory(const std::filesystem::path& path);
Result<FileDigest, LauncherError> digest_file(const std::filesystem::path& path);
bool valid_sha256(std::string_view text);

// Small I/O building blocks shared by the modules that read or write state.
// They retry on EINTR and report only success or failure.
bool write_all(int fd, std::span<const unsigned char> bytes);
bool write_all(int fd, std::string_view text);
// Reads until end of file or until `limit` bytes are in `out`; false on a read error.
bool read_up_to(int fd, std::uint64_t limit, std::string& out);
// Takes an exclusive lock on a directory (the directory itself, not a file
// in it), waiting for another holder; the lock ends with the handle or the
// process. Serialises short read-modify-write steps between processes.
Result<UniqueFd, LauncherError> lock_directory(const std::filesystem::path& directory);
// Opens a directory read-only and flushes it to stable storage.
bool sync_directory(const std::filesystem::path& directory);
// lstat/fstat wrappers that retry on EINTR.
bool status_no_follow(const std::filesystem::path& path, struct stat& status);
bool status_of(int fd, struct stat& status);

namespace detail {
// Test seam: called after every successful chunk that a streaming reader
// (digest_file, panel inspection) takes from a file. Lets tests change the
// file mid-read deterministically. Null in production.
using ReadObserver = void (*)(int fd, std::uint64_t bytes_so_far);
void set_read_observer(ReadObserver observer);
void notify_read(int fd, std::uint64_t bytes_so_far);
}  // namespace detail

}  // namespace kst
