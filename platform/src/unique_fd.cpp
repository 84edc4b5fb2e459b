/*
 * Holds one file descriptor, closes it before taking a new one, and reports whether an explicit
 * close succeeded.
 */
#include "kst/platform/unique_fd.hpp"

#include <unistd.h>

namespace kst::platform {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close() {
    if (fd_ < 0) return true;
    const int result = ::close(release());
    return result == 0;
}

}  // namespace kst::platform
