#pragma once

// The few facts each operating system reports its own way.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kst::platform {

// The running program's own path as the system reports it, links not resolved.
std::optional<std::filesystem::path> running_executable();

struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

// A file's last modification, to the nanosecond.
FileTime modification_time(const struct stat& status);

}  // namespace kst::platform
