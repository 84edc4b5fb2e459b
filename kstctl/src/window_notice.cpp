/*
 * Takes over a descriptor handed in by the caller and writes one line to it when announce is first
 * called. Adoption accepts only an open pipe or socket; the notice then owns the descriptor until
 * it has written and closed it.
 */
#include "kst/ctl/window_notice.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kst/contract/panel_window.hpp"

namespace kst::ctl {

Result<platform::UniqueFd, CliFailure> adopt_caller_pipe(int fd, const Sentence& invalid_descriptor) {
    const auto invalid = [&invalid_descriptor] { return fail(CliFailure::make(invalid_descriptor)); };
    // The standard streams are refused, as adopting one would close it later.
    if (fd <= STDERR_FILENO) return invalid();
    const int flags = ::fcntl(fd, F_GETFD);
    struct stat status {};
    if (flags < 0 || ::fstat(fd, &status) != 0) return invalid();
    if (!S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode)) return invalid();
    if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return invalid();
    return platform::UniqueFd(fd);
}

void write_to_caller(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        // Any other failure drops the rest of the text, and the caller is not told.
        if (written <= 0) break;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

Result<WindowNotice, CliFailure> WindowNotice::adopt(int fd) {
    auto adopted = adopt_caller_pipe(fd, text::ready_fd_invalid);
    if (!adopted) return fail(adopted.error());
    return WindowNotice(std::move(*adopted));
}

void WindowNotice::announce() {
    if (announced_) return;
    // Set even when there is no descriptor, so later calls return at once.
    announced_ = true;
    if (!fd_.valid()) return;
    write_to_caller(fd_.get(), contract::window_shown_line);
    fd_.reset();
}

}  // namespace kst::ctl
