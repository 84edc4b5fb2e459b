#include "kst/ctl/window_notice.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kst/contract/panel_window.hpp"

namespace kst::ctl {

Result<WindowNotice, CliFailure> WindowNotice::adopt(int fd) {
    const auto invalid = [] { return fail(CliFailure::make(text::ready_fd_invalid)); };
    if (fd <= STDERR_FILENO) return invalid();
    const int flags = ::fcntl(fd, F_GETFD);
    struct stat status {};
    if (flags < 0 || ::fstat(fd, &status) != 0) return invalid();
    if (!S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode)) return invalid();
    if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return invalid();
    return WindowNotice(platform::UniqueFd(fd));
}

void WindowNotice::announce() {
    if (announced_) return;
    announced_ = true;
    if (!fd_.valid()) return;
    std::string_view rest = contract::window_shown_line;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd_.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    fd_.reset();
}

}  // namespace kst::ctl
