#include "kst/ctl/display_driver_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "kst/platform/process.hpp"

namespace kst::ctl {
namespace {

// What Wine's window layer writes when it has no display driver; the same
// words in every release since the driver loading moved to the desktop process.
constexpr std::string_view driver_failure_sign = "no driver could be loaded";

}  // namespace

std::optional<DisplayDriverWatch> DisplayDriverWatch::open() {
    auto pipe = platform::make_pipe();
    if (!pipe) return std::nullopt;
    // Wine may write more than the pipe holds between two looks; it must never
    // block the service, and a full pipe must never block Wine for long.
    const int flags = ::fcntl(pipe->read_end.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe->read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
    return DisplayDriverWatch(std::move(pipe->read_end), std::move(pipe->write_end));
}

void DisplayDriverWatch::drain(int timeout_ms) {
    if (!read_end_.valid()) return;
    pollfd watched{read_end_.get(), POLLIN, 0};
    int ready = -1;
    do {
        ready = ::poll(&watched, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return;

    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t count = ::read(read_end_.get(), buffer.data(), buffer.size());
        if (count > 0) {
            scan(buffer.data(), static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The end of the pipe, or an error that will not go away: stop
        // watching, so later drains do not wake up at once for nothing.
        read_end_.reset();
        return;
    }
}

void DisplayDriverWatch::scan(const char* bytes, std::size_t count) {
    if (driver_failed_) return;
    tail_.append(bytes, count);
    if (tail_.find(driver_failure_sign) != std::string::npos) {
        driver_failed_ = true;
        tail_.clear();
        return;
    }
    const std::size_t keep = driver_failure_sign.size() - 1;
    if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
}

}  // namespace kst::ctl
