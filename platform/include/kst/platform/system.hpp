#pragma once

// The few facts each operating system reports its own way.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kst::platform {

// The running program's own path as the system reports it, links not resolved.
std::optional<std::filesystem::path> running_executable();

// The processor architecture this program was built for, in the names the
// runtime manifest uses ("x86_64").
std::string_view host_architecture();

// Whether this process runs with the administrator's user id.
bool running_as_root();

struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

// A file's last modification, to the nanosecond.
FileTime modification_time(const struct stat& status);
// A file's last change of content or metadata, to the nanosecond. Only the
// system sets it, always to its clock's current reading.
FileTime change_time(const struct stat& status);
// The clock the system stamps files with, read the cheap way it reads it
// itself: a change made after this reading gets a change time no earlier.
FileTime file_clock_now();

}  // namespace kst::platform
