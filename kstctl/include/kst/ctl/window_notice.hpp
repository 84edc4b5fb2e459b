#pragma once

// Tells the caller of "launch" the moment the panel's window is on screen,
// before the run's one answer (which comes only when the panel has ended).
// The caller hands over the write end of a pipe by number; the service writes
// one line to it (kst/contract/panel_window.hpp) and closes it. An
// application can then say "running" when the user can see the panel, not
// when Wine starts.

#include "kst/ctl/response.hpp"
#include "kst/platform/unique_fd.hpp"
#include "kst/result.hpp"

namespace kst::ctl {

// Takes over `fd`, which must be an open pipe or socket above standard error
// (anything else would have the lines land in a file or terminal), and keeps
// it from every program the service starts. Fails with `invalid`.
Result<platform::UniqueFd, CliFailure> adopt_caller_pipe(int fd, const Sentence& invalid);

// Writes all of `text` to `fd`; a reader that went away costs nothing (the
// service ignores SIGPIPE).
void write_to_caller(int fd, std::string_view text);

class WindowNotice {
public:
    // No descriptor: announcing does nothing.
    WindowNotice() = default;
    // adopt_caller_pipe; fails with "ready_fd_invalid".
    static Result<WindowNotice, CliFailure> adopt(int fd);

    // Writes the line once and closes the descriptor; later calls do nothing.
    // A reader that went away costs nothing: the service ignores SIGPIPE.
    void announce();
    bool announced() const { return announced_; }

private:
    explicit WindowNotice(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    platform::UniqueFd fd_;
    bool announced_ = false;
};

}  // namespace kst::ctl
