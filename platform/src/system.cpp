#include "kst/platform/system.hpp"

#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifndef __linux__
#error \
    "kst_platform has a Linux implementation only: the running program's path and a file's nanosecond time need this system's own calls"
#endif

namespace kst::platform {

std::string_view host_architecture() {
#if defined(__x86_64__)
    return "x86_64";
#else
#error "Wine runtimes are assembled for x86_64 only"
#endif
}

bool running_as_root() { return ::geteuid() == 0; }

std::optional<std::filesystem::path> running_executable() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
        }
        if (buffer.size() >= 1 << 20) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

FileTime modification_time(const struct stat& status) {
    return FileTime{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                    static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

FileTime change_time(const struct stat& status) {
    return FileTime{static_cast<std::int64_t>(status.st_ctim.tv_sec),
                    static_cast<std::int64_t>(status.st_ctim.tv_nsec)};
}

FileTime file_clock_now() {
    // The system stamps files from this same coarse clock (or, on newer
    // kernels, from a finer reading never below it), so a stamp made after
    // this reading is never earlier than it.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return FileTime{static_cast<std::int64_t>(now.tv_sec), static_cast<std::int64_t>(now.tv_nsec)};
}

}  // namespace kst::platform
