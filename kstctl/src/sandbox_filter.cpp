#include "kst/ctl/sandbox_filter.hpp"

#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

namespace kst::ctl {
namespace {

using Filter = std::unique_ptr<std::remove_pointer_t<scmp_filter_ctx>, decltype(&seccomp_release)>;

// Calls that escape or widen the sandbox, or attack the kernel or other
// processes, refused with EPERM.
constexpr std::array refused_calls = {
    // Namespaces and the file system tree.
    SCMP_SYS(unshare),
    SCMP_SYS(setns),
    SCMP_SYS(mount),
    SCMP_SYS(umount),
    SCMP_SYS(umount2),
    SCMP_SYS(pivot_root),
    SCMP_SYS(chroot),
    // The kernel keyring is not namespaced.
    SCMP_SYS(add_key),
    SCMP_SYS(keyctl),
    SCMP_SYS(request_key),
    // Other processes and the kernel's internals.
    SCMP_SYS(ptrace),
    SCMP_SYS(perf_event_open),
    SCMP_SYS(kcmp),
    SCMP_SYS(process_vm_writev),
    SCMP_SYS(bpf),
    SCMP_SYS(userfaultfd),
    SCMP_SYS(syslog),
    SCMP_SYS(uselib),
    SCMP_SYS(acct),
    SCMP_SYS(quotactl),
    SCMP_SYS(move_pages),
    SCMP_SYS(mbind),
    SCMP_SYS(get_mempolicy),
    SCMP_SYS(set_mempolicy),
    SCMP_SYS(migrate_pages),
    SCMP_SYS(io_uring_setup),
    SCMP_SYS(io_uring_enter),
    SCMP_SYS(io_uring_register),
};

// Newer calls whose arguments a filter cannot read (clone3's flags live in
// memory) or that mount: refused as unknown, so that the C library falls back
// to the older call the filter does check.
constexpr std::array unknown_calls = {
    SCMP_SYS(clone3),   SCMP_SYS(open_tree), SCMP_SYS(move_mount), SCMP_SYS(fsopen),
    SCMP_SYS(fsconfig), SCMP_SYS(fsmount),   SCMP_SYS(fspick),     SCMP_SYS(mount_setattr),
};

// clone may make threads and processes, but no namespace of any kind.
constexpr std::array<scmp_datum_t, 7> namespace_flags = {CLONE_NEWNS,   CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                                         CLONE_NEWUSER, CLONE_NEWPID,    CLONE_NEWNET};

// Typing into the controlling terminal, and the console's own requests.
constexpr std::array<scmp_datum_t, 2> terminal_requests = {TIOCSTI, TIOCLINUX};

// Wine needs local, IP and netlink (interface listing) sockets; every other
// family, raw packets included, is refused as unsupported.
constexpr std::array<scmp_datum_t, 5> allowed_families = {AF_UNSPEC, AF_UNIX, AF_INET, AF_INET6, AF_NETLINK};

// The rules for one architecture. The socket family can only be checked
// where the family is the call's own argument, not behind the i386 socketcall
// multiplexer's pointer (refusing by family there would refuse every socket).
bool add_rules(scmp_filter_ctx filter, bool check_socket_family) {
    for (const int call : refused_calls) {
        if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0) != 0) return false;
    }
    for (const int call : unknown_calls) {
        if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0) != 0) return false;
    }
    for (const scmp_datum_t flag : namespace_flags) {
        if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                             SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) != 0) {
            return false;
        }
    }
    // Only the request's low 32 bits count: the kernel takes it as an int.
    for (const scmp_datum_t request : terminal_requests) {
        if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1,
                             SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request)) != 0) {
            return false;
        }
    }
    if (!check_socket_family) return true;
    scmp_datum_t family = 0;
    for (const scmp_datum_t allowed : allowed_families) {
        for (; family < allowed; ++family) {
            if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1,
                                 SCMP_A0(SCMP_CMP_EQ, family)) != 0) {
                return false;
            }
        }
        family = allowed + 1;
    }
    return seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_GE, family)) ==
           0;
}

}  // namespace

std::optional<platform::UniqueFd> compiled_sandbox_filter() {
    Filter filter(seccomp_init(SCMP_ACT_ALLOW), &seccomp_release);
    if (!filter || !add_rules(filter.get(), true)) return std::nullopt;
#if defined(__x86_64__)
    // 32-bit panels run as i386 processes: their calls get the same rules,
    // built for that architecture and merged in. (Calls of any other
    // architecture, x32 included, which no Wine makes, end the process.)
    Filter i386(seccomp_init(SCMP_ACT_ALLOW), &seccomp_release);
    if (!i386 || seccomp_arch_add(i386.get(), SCMP_ARCH_X86) != 0 ||
        seccomp_arch_remove(i386.get(), SCMP_ARCH_NATIVE) != 0 || !add_rules(i386.get(), false)) {
        return std::nullopt;
    }
    // The merge takes the i386 filter over, on success only.
    if (seccomp_merge(filter.get(), i386.get()) != 0) return std::nullopt;
    (void)i386.release();
#endif

    platform::UniqueFd file(::memfd_create("kst-sandbox-filter", MFD_CLOEXEC));
    if (!file.valid() || seccomp_export_bpf(filter.get(), file.get()) != 0 || ::lseek(file.get(), 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    return file;
}

}  // namespace kst::ctl
