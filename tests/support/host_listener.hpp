#pragma once

// A listening socket of the host's for the sandbox tests: TCP on 127.0.0.1
// (on a port the system picks). Non-blocking, so that
// what it accepted can be checked without waiting.

#include <string>

#include "kst/platform/unique_fd.hpp"

namespace kst::test {

struct HostListener {
    platform::UniqueFd socket;
    std::string target;  // "tcp:PORT"

    static HostListener loopback();

    // Whether a connection was waiting (it is accepted and closed).
    bool accepted_any() const;
};

}  // namespace kst::test
