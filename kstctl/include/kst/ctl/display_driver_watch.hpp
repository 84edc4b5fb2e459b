#pragma once

// Watches what the panel's Wine writes to standard error for one sign: the
// display driver could not be loaded. Wine's desktop process fails that way
// now and then on a freshly started server (its X11 driver does not come up,
// and every window of that session then fails to appear), and a second start
// works. Nothing else of what Wine writes is kept or shown: it may name the
// user's files.

#include <optional>
#include <string>

#include "kst/platform/unique_fd.hpp"

namespace kst::ctl {

class DisplayDriverWatch {
public:
    // The pipe whose write end becomes the panel's standard error; none when
    // no pipe can be made (the panel then runs with the null device).
    static std::optional<DisplayDriverWatch> open();

    // The descriptor the child's standard error is to be copied from.
    int child_end() const { return write_end_.get(); }
    // Closes this process's copy of the write end once the child holds its own,
    // so the pipe reports its end when the last Wine process closes it.
    void child_started() { write_end_.reset(); }

    // Waits up to `timeout_ms` for output and reads everything there is
    // without blocking. Returns at once when the pipe is already closed.
    void drain(int timeout_ms);

    bool driver_failed() const { return driver_failed_; }
    // What to wait on for output; negative once the pipe has ended.
    int fd() const { return read_end_.get(); }

private:
    DisplayDriverWatch(platform::UniqueFd read_end, platform::UniqueFd write_end)
        : read_end_(std::move(read_end)), write_end_(std::move(write_end)) {}
    void scan(const char* bytes, std::size_t count);

    platform::UniqueFd read_end_;
    platform::UniqueFd write_end_;
    // The end of the previous read, so a sign split across two reads is found.
    std::string tail_;
    bool driver_failed_ = false;
};

}  // namespace kst::ctl
