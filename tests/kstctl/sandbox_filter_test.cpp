// The sandbox's system call filter, loaded into a child process of the test:
// what it refuses, with which error, and what Wine needs that stays allowed.
#include <gtest/gtest.h>

#include <asm/ldt.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kst/ctl/sandbox_filter.hpp"

namespace kst {
namespace {

// Tests the compiled seccomp filter in two ways. In the first, a forked child installs the filter,
// makes each call of a table for real and writes its errno into a pipe, and the parent compares
// the results with the table by position. The child is needed because an installed filter cannot
// be taken off a process again. On x86-64 a second test feeds the same kind of program to a small
// BPF interpreter, where architecture and call number are plain data, so i386 calls are judged
// without being made. Both tests read the program as sock_filter records from the descriptor that
// ctl::compiled_sandbox_filter() returns.
struct Call {
    std::string name;
    std::function<long()> make;  // the call's raw result
    int expected_errno;          // 0: succeeds
};

// clone without a new stack: the child returns here and must end at once.
long clone_with(unsigned long flags) {
    // With a null stack the child goes on with a copy of the caller's stack, as after fork.
    // SIGCHLD sits in the low bits as the exit signal, which lets the plain waitpid below find the
    // child.
    const long result = ::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    // Without this exit a second process would walk the rest of the table and write its own
    // results into the pipe. _exit also skips the exit handlers and buffers inherited from the
    // test program.
    if (result == 0) ::_exit(0);
    if (result > 0) ::waitpid(static_cast<pid_t>(result), nullptr, 0);
    return result;
}

// Only the sign of the result counts, since the descriptor is closed before its number is
// returned. A refused call skips the close, so errno still belongs to socket.
long socket_of(int family, int type, int protocol = 0) {
    const int fd = ::socket(family, type, protocol);
    if (fd >= 0) ::close(fd);
    return fd;
}

// /dev/null is no terminal, so a terminal request that got past the filter would fail with ENOTTY.
// EPERM therefore shows that the filter answered, and nothing is ever typed anywhere.
long terminal_request(unsigned long request) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    char typed = 'x';
    // The kernel reads an ioctl request as 32 bits, so TIOCSTI with bit 32 set is still TIOCSTI to
    // it. A filter that compared all 64 bits would let that form through, which is why the table
    // tries both.
    const long result = ::syscall(SYS_ioctl, fd, request, &typed);
    // close may set errno itself, and the caller reads errno only after this function returns.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}

std::vector<Call> calls() {
    // The arguments are chosen so that the filter's answer stands out: unshare(0) would normally
    // succeed and setns(-1, 0) would give EBADF, so EPERM must come from the filter. clone3 keeps
    // its flags in a structure behind a pointer, which a seccomp filter cannot read; ENOSYS makes
    // a C library fall back to clone, whose flags are a plain argument. The calls run in this
    // order in one process, so a lasting effect of one would reach those after it.
    std::vector<Call> table = {
        // Namespaces, mounts and the root.
        {"unshare user", [] { return long(::unshare(CLONE_NEWUSER)); }, EPERM},
        {"unshare nothing", [] { return long(::unshare(0)); }, EPERM},
        {"setns", [] { return long(::setns(-1, 0)); }, EPERM},
        {"mount", [] { return ::syscall(SYS_mount, "none", "/nonexistent", "tmpfs", 0, nullptr); }, EPERM},
        {"umount2", [] { return ::syscall(SYS_umount2, "/nonexistent", 0); }, EPERM},
        {"pivot_root", [] { return ::syscall(SYS_pivot_root, "/nonexistent", "/nonexistent"); }, EPERM},
        {"chroot", [] { return ::syscall(SYS_chroot, "/nonexistent"); }, EPERM},
        {"clone new user namespace", [] { return clone_with(CLONE_NEWUSER); }, EPERM},
        {"clone new mount namespace", [] { return clone_with(CLONE_NEWNS); }, EPERM},
        {"clone new network namespace", [] { return clone_with(CLONE_NEWNET); }, EPERM},
        {"clone new PID namespace", [] { return clone_with(CLONE_NEWPID); }, EPERM},
        {"clone3", [] { return ::syscall(SYS_clone3, nullptr, 0); }, ENOSYS},
        {"fsopen", [] { return ::syscall(SYS_fsopen, "tmpfs", 0); }, ENOSYS},
        {"open_tree", [] { return ::syscall(SYS_open_tree, AT_FDCWD, "/", 0); }, ENOSYS},
        {"move_mount", [] { return ::syscall(SYS_move_mount, -1, "", -1, "", 0); }, ENOSYS},
        // The keyring, other processes and the kernel's internals.
        {"keyctl", [] { return ::syscall(SYS_keyctl, 0, -3, 0); }, EPERM},
        {"add_key", [] { return ::syscall(SYS_add_key, "user", "kst", "x", 1, -3); }, EPERM},
        {"request_key", [] { return ::syscall(SYS_request_key, "user", "kst", nullptr, 0); }, EPERM},
        {"ptrace", [] { return ::syscall(SYS_ptrace, 2 /* PEEKDATA */, ::getppid(), nullptr, nullptr); }, EPERM},
        {"perf_event_open", [] { return ::syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0); }, EPERM},
        {"bpf", [] { return ::syscall(SYS_bpf, 0, nullptr, 0); }, EPERM},
        {"userfaultfd", [] { return ::syscall(SYS_userfaultfd, 0); }, EPERM},
        {"io_uring_setup", [] { return ::syscall(SYS_io_uring_setup, 1, nullptr); }, EPERM},
        // Typing into a terminal, whatever the request's upper bits say.
        {"ioctl TIOCSTI", [] { return terminal_request(TIOCSTI); }, EPERM},
        {"ioctl TIOCSTI with upper bits", [] { return terminal_request(TIOCSTI | (1UL << 32)); }, EPERM},
        {"ioctl TIOCLINUX", [] { return terminal_request(TIOCLINUX); }, EPERM},
        // Socket families beyond local, IP and netlink.
        {"socket packet", [] { return socket_of(AF_PACKET, SOCK_RAW); }, EAFNOSUPPORT},
        {"socket key", [] { return socket_of(AF_KEY, SOCK_RAW, 2); }, EAFNOSUPPORT},
        {"socket alg", [] { return socket_of(AF_ALG, SOCK_SEQPACKET); }, EAFNOSUPPORT},
        {"socket vsock", [] { return socket_of(AF_VSOCK, SOCK_STREAM); }, EAFNOSUPPORT},
        {"socket family 255", [] { return socket_of(255, SOCK_STREAM); }, EAFNOSUPPORT},

        // What Wine and every program need stays allowed.
        {"socket local", [] { return socket_of(AF_UNIX, SOCK_STREAM); }, 0},
        {"socket IPv4", [] { return socket_of(AF_INET, SOCK_DGRAM); }, 0},
        {"socket IPv6", [] { return socket_of(AF_INET6, SOCK_STREAM); }, 0},
        {"socket netlink", [] { return socket_of(AF_NETLINK, SOCK_RAW, 0 /* NETLINK_ROUTE */); }, 0},
        {"clone a process", [] { return clone_with(0); }, 0},
        {"ioctl FIONREAD",
         [] {
             int fds[2];
             // The L suffix matters: both returns must have the same type for the lambda's return
             // type to be deduced.
             if (::pipe(fds) != 0) return -1L;
             int available = 0;
             // Together with the TIOCSTI entries this shows that ioctl is judged by its request
             // and not refused as a whole. The pipe is empty, so the count is 0 and only the
             // call's success matters.
             const long result = ::ioctl(fds[0], FIONREAD, &available);
             ::close(fds[0]);
             ::close(fds[1]);
             return result;
         },
         0},
        {"personality query", [] { return ::syscall(SYS_personality, 0xffffffffUL); }, 0},
        {"prctl", [] { return long(::prctl(PR_GET_DUMPABLE)); }, 0},
    };
#if defined(__x86_64__) || defined(__i386__)
    // Wine's own: a local descriptor table for 32-bit code.
    table.push_back({"modify_ldt read",
                     [] {
                         static std::array<char, LDT_ENTRY_SIZE * 4> entries{};
                         // Function 0 reads the table and changes nothing, so the entry leaves the
                         // child as it was.
                         return ::syscall(SYS_modify_ldt, 0, entries.data(), entries.size());
                     },
                     0});
#endif
    return table;
}

// Loads the filter into a child, makes every call there and returns each
// call's errno (0 for a success).
std::vector<int> errors_under_filter(const std::vector<Call>& table) {
    // EXPECT with an early return stands in for ASSERT, which works only in functions returning
    // void. The empty vector then fails the caller's size check.
    auto filter = ctl::compiled_sandbox_filter();
    EXPECT_TRUE(filter.has_value());
    if (!filter) return {};
    // BPF_MAXINSNS is the kernel's own limit on a program's length, so a program that can be
    // loaded fits: 4096 records of 8 bytes, 32768 bytes in all.
    std::vector<sock_filter> program(BPF_MAXINSNS);
    const ssize_t size = ::read(filter->get(), program.data(), program.size() * sizeof(sock_filter));
    EXPECT_GT(size, 0);
    // A remainder would mean that the last instruction was cut short.
    EXPECT_EQ(size % static_cast<ssize_t>(sizeof(sock_filter)), 0);
    if (size <= 0) return {};

    int results[2];
    EXPECT_EQ(::pipe(results), 0);
    const pid_t child = ::fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
        ::close(results[0]);
        // The length counts instructions, not bytes: 800 bytes read give 100. The field is an
        // unsigned short, which holds the largest count of 4096.
        sock_fprog loaded{static_cast<unsigned short>(static_cast<std::size_t>(size) / sizeof(sock_filter)),
                          program.data()};
        // A process without privileges may install a filter only after giving up new privileges,
        // so prctl comes first. From here on the filter also judges the child's own write and exit
        // calls, so it must allow them for any result to arrive.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &loaded) != 0) {
            ::_exit(2);
        }
        for (const Call& call : table) {
            errno = 0;
            // errno means something only after a failure, so a call that succeeds is recorded as 0
            // whatever errno holds.
            const int error = call.make() < 0 ? errno : 0;
            if (::write(results[1], &error, sizeof error) != sizeof error) ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(results[1]);
    // No table entry expects -1, so a result that never arrived cannot pass as a match. If the
    // child dies in the third call, two results are read and the rest keep -1.
    std::vector<int> errors(table.size(), -1);
    // The parent has closed its copy of the write end by now. Otherwise the read below would never
    // see the end of the pipe after a child that died early, and the test would hang.
    std::size_t got = 0;
    while (got < errors.size() && ::read(results[0], &errors[got], sizeof(int)) == sizeof(int)) ++got;
    ::close(results[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit status 2 means the filter did not load and 3 that a result could not be written. The
    // message prints the raw wait status, so these appear as 512 and 768.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
    return errors;
}

TEST(SandboxFilter, RefusesEscapesAndKernelAttacksAndAllowsWhatWineNeeds) {
    const std::vector<Call> table = calls();
    const std::vector<int> errors = errors_under_filter(table);
    // Guards the indexing below, and is where the empty vector of a failed setup ends the test.
    ASSERT_EQ(errors.size(), table.size());
    for (std::size_t index = 0; index < table.size(); ++index) {
        EXPECT_EQ(errors[index], table[index].expected_errno)
            << table[index].name << ": " << (errors[index] ? std::strerror(errors[index]) : "succeeded");
    }
}

#if defined(__x86_64__)
// 32-bit programs cannot run on every build host, so the filter's answer for
// their calls is read from the compiled program itself: a classic BPF
// interpreter over the instructions a seccomp filter uses, fed the kernel's
// seccomp_data for one call.
class FilterProgram {
public:
    explicit FilterProgram(std::vector<sock_filter> program) : program_(std::move(program)) {}

    // The filter's action for a call; std::nullopt when the program uses an
    // instruction this interpreter does not know (the test then fails).
    std::optional<std::uint32_t> decide(std::uint32_t arch, int number, std::array<std::uint64_t, 6> arguments) const {
        // Value-initialised, so the instruction pointer, which is not set here, reads as 0.
        seccomp_data data{};
        data.nr = number;
        data.arch = arch;
        std::copy(arguments.begin(), arguments.end(), data.args);
        std::array<unsigned char, sizeof data> bytes{};
        // Seccomp programs load 32-bit words by byte offset in the machine's own order. The call
        // number is at 0, the architecture at 4 and the first argument at 16, with its low half
        // first on x86-64.
        std::memcpy(bytes.data(), &data, sizeof data);
        std::uint32_t a = 0, x = 0;
        std::array<std::uint32_t, BPF_MEMWORDS> memory{};
        // pc already points past the current instruction when a jump adds its offset, as BPF
        // defines it. Offsets are unsigned, so pc only grows and the loop must end.
        for (std::size_t pc = 0; pc < program_.size();) {
            const sock_filter& op = program_[pc++];
            const std::uint32_t k = op.k;
            switch (op.code) {
                case BPF_LD | BPF_W | BPF_ABS:
                    // The data is 64 bytes long, so the last word that fits starts at 60.
                    if (k + 4 > bytes.size()) return std::nullopt;
                    std::memcpy(&a, bytes.data() + k, 4);
                    break;
                case BPF_LD | BPF_MEM:
                    a = memory.at(k);
                    break;
                case BPF_LDX | BPF_MEM:
                    x = memory.at(k);
                    break;
                case BPF_ST:
                    memory.at(k) = a;
                    break;
                case BPF_STX:
                    memory.at(k) = x;
                    break;
                case BPF_ALU | BPF_AND | BPF_K:
                    a &= k;
                    break;
                case BPF_ALU | BPF_OR | BPF_K:
                    a |= k;
                    break;
                case BPF_MISC | BPF_TAX:
                    x = a;
                    break;
                case BPF_MISC | BPF_TXA:
                    a = x;
                    break;
                // The unconditional jump takes its distance from the 32-bit k, while conditional
                // ones use the 8-bit jt and jf.
                case BPF_JMP | BPF_JA:
                    pc += k;
                    break;
                // With jt 0 and jf 5, equal values go on to the next instruction and others skip
                // five.
                case BPF_JMP | BPF_JEQ | BPF_K:
                    pc += a == k ? op.jt : op.jf;
                    break;
                // Both sides are unsigned, as in the kernel, so 0xffffffff is the largest value
                // and not -1.
                case BPF_JMP | BPF_JGT | BPF_K:
                    pc += a > k ? op.jt : op.jf;
                    break;
                case BPF_JMP | BPF_JGE | BPF_K:
                    pc += a >= k ? op.jt : op.jf;
                    break;
                case BPF_JMP | BPF_JSET | BPF_K:
                    pc += (a & k) != 0 ? op.jt : op.jf;
                    break;
                case BPF_JMP | BPF_JEQ | BPF_X:
                    pc += a == x ? op.jt : op.jf;
                    break;
                case BPF_JMP | BPF_JGT | BPF_X:
                    pc += a > x ? op.jt : op.jf;
                    break;
                case BPF_JMP | BPF_JGE | BPF_X:
                    pc += a >= x ? op.jt : op.jf;
                    break;
                case BPF_RET | BPF_K:
                    return k;
                case BPF_RET | BPF_A:
                    return a;
                default:
                    return std::nullopt;
            }
        }
        // Reached when the program runs past its end without a return, which counts as no
        // decision.
        return std::nullopt;
    }

private:
    std::vector<sock_filter> program_;
};

constexpr std::uint32_t allowed = SECCOMP_RET_ALLOW;
// The action is in the upper half and the errno in the lower: refused(EPERM) is 0x00050000 | 1 =
// 0x00050001.
constexpr std::uint32_t refused(int error) { return SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(error); }

TEST(SandboxFilter, Refuses32BitEscapesAndAllowsWhat32BitWineNeeds) {
    auto filter = ctl::compiled_sandbox_filter();
    ASSERT_TRUE(filter);
    std::vector<sock_filter> instructions(BPF_MAXINSNS);
    const ssize_t size = ::read(filter->get(), instructions.data(), instructions.size() * sizeof(sock_filter));
    ASSERT_GT(size, 0);
    // Drops the unused zeroed records, so that the interpreter's end of program is the real one.
    instructions.resize(static_cast<std::size_t>(size) / sizeof(sock_filter));
    const FilterProgram program(std::move(instructions));

    struct I386Call {
        const char* name;
        // Written as literals because the SYS_ names in this build are the x86-64 numbers.
        int number;  // the i386 call number
        // Arguments left out of an entry are 0.
        std::array<std::uint64_t, 6> arguments;
        std::uint32_t action;
    };
    // Holds CLONE_VM, CLONE_THREAD and similar sharing flags but no namespace bit. CLONE_NEWNS,
    // 0x20000, lies among them and is clear, so a filter testing too wide a mask would fail here.
    constexpr std::uint64_t clone_thread = 0x3d0f00;  // what pthread_create asks for
    // socketcall passes a pointer to the real arguments, so a filter sees which operation is asked
    // for but not the socket family.
    const std::vector<I386Call> calls = {
        // Wine's own calls for 32-bit code, and every program's.
        {"modify_ldt", 123, {1, 0, 16}, allowed},
        {"set_thread_area", 243, {}, allowed},
        {"get_thread_area", 244, {}, allowed},
        {"clone a thread", 120, {clone_thread}, allowed},
        {"socketcall socket", 102, {1 /* SYS_SOCKET */}, allowed},
        {"socketcall connect", 102, {3 /* SYS_CONNECT */}, allowed},
        {"socket IPv4", 359, {AF_INET, SOCK_STREAM}, allowed},
        {"socket packet", 359, {AF_PACKET, SOCK_RAW}, allowed},  // no family check here: needs CAP_NET_RAW
        {"ioctl FIONREAD", 54, {0, FIONREAD}, allowed},
        {"mmap2", 192, {}, allowed},
        // What widens the sandbox.
        {"unshare", 310, {CLONE_NEWUSER}, refused(EPERM)},
        {"setns", 346, {}, refused(EPERM)},
        {"mount", 21, {}, refused(EPERM)},
        {"umount2", 52, {}, refused(EPERM)},
        {"chroot", 61, {}, refused(EPERM)},
        {"pivot_root", 217, {}, refused(EPERM)},
        {"clone new user namespace", 120, {CLONE_NEWUSER | SIGCHLD}, refused(EPERM)},
        {"clone new network namespace", 120, {CLONE_NEWNET | SIGCHLD}, refused(EPERM)},
        {"clone3", 435, {}, refused(ENOSYS)},
        {"fsopen", 430, {}, refused(ENOSYS)},
        {"keyctl", 288, {}, refused(EPERM)},
        {"add_key", 286, {}, refused(EPERM)},
        {"ptrace", 26, {}, refused(EPERM)},
        {"perf_event_open", 336, {}, refused(EPERM)},
        {"bpf", 357, {}, refused(EPERM)},
        {"userfaultfd", 374, {}, refused(EPERM)},
        {"ioctl TIOCSTI", 54, {0, TIOCSTI}, refused(EPERM)},
        {"ioctl TIOCLINUX", 54, {0, TIOCLINUX}, refused(EPERM)},
    };
    // The ELF machine number 3 with the little-endian flag 0x40000000; the x86-64 value below is
    // 62 with the 64-bit flag 0x80000000 added.
    constexpr std::uint32_t audit_arch_i386 = 0x40000003;
    for (const I386Call& call : calls) {
        // An empty optional equals no action, so an instruction the interpreter does not know
        // fails the entry.
        EXPECT_EQ(program.decide(audit_arch_i386, call.number, call.arguments), call.action) << call.name;
    }

    // The interpreter agrees with the kernel on the 64-bit calls the other
    // test makes for real, and calls of any other architecture end the process.
    constexpr std::uint32_t audit_arch_x86_64 = 0xc000003e;
    EXPECT_EQ(program.decide(audit_arch_x86_64, SYS_unshare, {}), refused(EPERM));
    EXPECT_EQ(program.decide(audit_arch_x86_64, SYS_socket, {AF_PACKET, SOCK_RAW}), refused(EAFNOSUPPORT));
    EXPECT_EQ(program.decide(audit_arch_x86_64, SYS_modify_ldt, {}), allowed);
    // Bit 30 marks an x32 call, here number 0, read. Such calls carry the x86-64 architecture
    // value, so the filter can tell them apart only by the number.
    const auto x32_read = program.decide(audit_arch_x86_64, 0x40000000, {});
    ASSERT_TRUE(x32_read);
    // The mask leaves out the low 16 bits, which carry data and not the action.
    EXPECT_EQ(*x32_read & SECCOMP_RET_ACTION_FULL, SECCOMP_RET_KILL_THREAD);
    constexpr std::uint32_t audit_arch_arm = 0x40000028;
    const auto arm_call = program.decide(audit_arch_arm, 1, {});
    ASSERT_TRUE(arm_call);
    EXPECT_EQ(*arm_call & SECCOMP_RET_ACTION_FULL, SECCOMP_RET_KILL_THREAD);
}
#endif

}  // namespace
}  // namespace kst
