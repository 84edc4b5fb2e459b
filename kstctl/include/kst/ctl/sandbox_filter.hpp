#pragma once

// The system call filter every sandboxed Wine program runs under. Bubblewrap
// takes away the capabilities and further user namespaces; the filter closes
// what an unprivileged process could still reach: new namespaces, mounts,
// the kernel keyring, tracing other processes, performance counters, the
// terminal's input queue and uncommon socket families. Everything else stays
// allowed, for 64-bit and 32-bit programs alike, since Wine needs calls no
// ordinary program makes (modify_ldt, set_thread_area and the like). The
// socket family is checked for 64-bit programs only: 32-bit ones create
// sockets through socketcall, whose arguments a filter cannot read (the
// families that matter, raw and packet sockets, need a capability anyway).

#include <optional>

#include "kst/platform/unique_fd.hpp"

namespace kst::ctl {

// The filter compiled to the kernel's classic BPF form, in an anonymous file
// positioned at its start and closed on exec (the spawn passes it on
// explicitly), ready for bubblewrap's "--seccomp". None when it cannot be
// built on this system.
std::optional<platform::UniqueFd> compiled_sandbox_filter();

}  // namespace kst::ctl
