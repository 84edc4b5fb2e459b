/*
 * Runs a function or a program in a forked child with a private network, where test addresses are
 * answered by an echo service on the same machine. The child makes its namespaces, configures
 * links and addresses through ip, opens the sockets and forks the service before the body starts.
 * The caller waits for the child and reads its outputs from files. A set-up step that fails ends
 * the child with a reserved status, which the caller turns into "not available" and a reason.
 */
#include "test_network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace kst::test {
namespace {

// Exit status of a child that could not make the namespaces; it writes why
// to its standard error.
constexpr int unavailable_status = 77;

bool write_text(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One write has to carry the whole text, because the kernel takes an identity map in a single
    // write and refuses a second one.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

[[noreturn]] void unavailable(const char* why) {
    // Reads errno, so the failing call should come directly before it.
    const std::string line = std::string(why) + ": " + std::strerror(errno) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(unavailable_status);
}

// Runs `ip -batch` over the commands; whether it succeeded.
bool configure(const std::string& commands) {
    int input[2];
    if (::pipe(input) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::close(input[0]);
        ::close(input[1]);
        // The lone "-" makes ip read its commands from standard input, which is the pipe's read
        // end by now.
        const char* const arguments[] = {"ip", "-batch", "-", nullptr};
        ::execve("/bin/ip", const_cast<char* const*>(arguments), environ);
        ::_exit(127);
    }
    ::close(input[0]);
    // The few hundred bytes fit into the pipe's buffer, so this does not wait for ip to read.
    // Closing the write end afterwards is what ends the batch.
    const bool written = ::write(input[1], commands.data(), commands.size()) == static_cast<ssize_t>(commands.size());
    ::close(input[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A partly written batch counts as failed even if ip accepted the lines it got.
    return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A colon in the address selects IPv6. Stream sockets are also set listening, so they take
// connections as soon as this returns; on failure the socket is closed and the result is -1.
int bound_socket(int type, std::string_view address, int port) {
    const bool v6 = address.find(':') != std::string_view::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Large enough for either address family; length tells bind how much of it is in use.
    sockaddr_storage where{};
    socklen_t length = 0;
    if (v6) {
        auto& at = reinterpret_cast<sockaddr_in6&>(where);
        at.sin6_family = AF_INET6;
        at.sin6_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET6, std::string(address).c_str(), &at.sin6_addr);
        length = sizeof at;
    } else {
        auto& at = reinterpret_cast<sockaddr_in&>(where);
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, std::string(address).c_str(), &at.sin_addr);
        length = sizeof at;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), length) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One socket of the echo service; a router's answers with its own word.
struct Answering {
    int fd;
    bool stream;
    bool router;
};

// Answers on every address until its parent ends: a TCP connection gets back
// what it sends first, a datagram comes back to its sender; a router gives
// router_answer instead.
[[noreturn]] void echo_service(const std::vector<Answering>& sockets) {
    std::vector<pollfd> watched;
    for (const Answering& each : sockets) watched.push_back({each.fd, POLLIN, 0});
    char buffer[512];
    for (;;) {
        // A failed poll, for instance one interrupted by a signal, is simply repeated.
        if (::poll(watched.data(), watched.size(), -1) < 0) continue;
        for (std::size_t index = 0; index < watched.size(); ++index) {
            if (watched[index].revents == 0) continue;
            const Answering& socket = sockets[index];
            // The view points into the shared buffer and holds until the next receive. That
            // suffices because sockets are served one after another.
            const auto answer = [&](ssize_t got) {
                if (!socket.router) return std::string_view(buffer, static_cast<std::size_t>(got));
                return router_answer;
            };
            if (socket.stream) {
                const int connection = ::accept4(socket.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) continue;
                // One receive of at most 512 bytes makes the answer, then the connection closes. A
                // client has to send first, and others wait until it does.
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                // MSG_NOSIGNAL turns a peer that has already gone into an error result; SIGPIPE
                // would end the whole service.
                if (got > 0) (void)!::send(connection, answer(got).data(), answer(got).size(), MSG_NOSIGNAL);
                ::close(connection);
            } else {
                sockaddr_storage sender{};
                socklen_t length = sizeof sender;
                const ssize_t got =
                    ::recvfrom(socket.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
                // An empty datagram gets no answer.
                if (got > 0) {
                    (void)!::sendto(socket.fd, answer(got).data(), answer(got).size(), 0,
                                    reinterpret_cast<const sockaddr*>(&sender), length);
                }
            }
        }
    }
}

// In a freshly forked child: the namespaces, their addresses and the echo
// service. Ends the child with unavailable_status when any of it fails.
void enter_test_network(TestNetworkIpv6 ipv6) {
    // Both ids are read before unshare, since inside a new namespace they show as the overflow id
    // until the maps are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // A new user namespace needs a process with a single thread, which a freshly forked child is.
    // The caller's own network stays as it was.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) unavailable("no user and network namespace");
    // Without privileges the kernel accepts a gid map only after setgroups is denied, so this
    // order is fixed. For uid 1000 the map reads "0 1000 1": that one user is 0 inside, which lets
    // ip keep its network capabilities across exec.
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        unavailable("no identity in the namespace");
    }
    const auto address_on = [](std::string_view address, std::string_view length, std::string_view device) {
        // No duplicate address detection: the addresses are usable at once.
        return "addr add " + std::string(address) + "/" + std::string(length) + " dev " + std::string(device) +
               " nodad\n";
    };
    // The routers' addresses are the test network's own (on the veth's other
    // end), so that a connection to them is refused at once.
    std::string commands =
        "link set lo up\n"
        "link add lan0 type veth peer name lan1\n"
        "link set lan0 up\n"
        "link set lan1 up\n"
        "addr add 10.77.0.1/24 dev lan0\n"
        "route add default via " +
        std::string(router_address) + " dev lan0\n" + address_on(router_address, "32", "lan1") +
        address_on(processor_address, "32", "lo") + address_on(internet_address, "32", "lo") +
        address_on(processor_address_v6, "128", "lo") + address_on(internet_address_v6, "128", "lo");
    if (!configure(commands)) unavailable("the test network could not be configured (ip -batch)");
    // IPv6 refuses a gateway that is a local address when the route is
    // made, not once it is there.
    if (ipv6 == TestNetworkIpv6::present &&
        !configure(address_on("fd00:77::1", "64", "lan0") + "route add ::/0 via " + std::string(router_address_v6) +
                   " dev lan0\n" + address_on(router_address_v6, "128", "lan1"))) {
        unavailable("the test network's IPv6 could not be configured (ip -batch)");
    }

    std::vector<std::string_view> routers = {router_address};
    if (ipv6 == TestNetworkIpv6::present) routers.push_back(router_address_v6);
    // The sockets are bound and listening before the service is forked, so the body can connect at
    // once without waiting for the service to get going.
    std::vector<Answering> sockets;
    const auto answer_on = [&](std::string_view address, bool router) {
        // Each address gets a TCP and a UDP socket on the same port.
        for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
            sockets.push_back({bound_socket(type, address, echo_port), type == SOCK_STREAM, router});
            if (sockets.back().fd < 0) unavailable("no echo service");
        }
    };
    // These IPv6 addresses sit on the loopback device in either mode. The ipv6 choice decides only
    // about lan0's IPv6 address, the default route and the IPv6 router.
    for (const std::string_view address : {processor_address, internet_address, loopback_address, processor_address_v6,
                                           internet_address_v6, loopback_address_v6}) {
        answer_on(address, false);
    }
    for (const std::string_view address : routers) answer_on(address, true);
    // Taken before the fork so that the service can tell whether its parent is still the same
    // process.
    const pid_t parent = ::getpid();
    const pid_t service = ::fork();
    if (service < 0) unavailable("no echo service");
    if (service == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before the death signal was requested, no signal will come. The
        // service then has a different parent and must leave by itself.
        if (::getppid() != parent) ::_exit(0);
        // The service inherited the run's output files; pointing it at the null device keeps its
        // messages out of the result.
        const int null_device = ::open("/dev/null", O_RDWR);
        ::dup2(null_device, STDOUT_FILENO);
        ::dup2(null_device, STDERR_FILENO);
        echo_service(sockets);
    }
    // The service holds its own copies, so the ports stay open while the body starts without these
    // descriptors.
    for (const Answering& each : sockets) ::close(each.fd);
}

TestNetworkRun finished(pid_t child, const TempDir& outputs) {
    TestNetworkRun run;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) run.result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.result.signal = WTERMSIG(status);
    run.result.out = read_file(outputs / "out");
    run.result.err = read_file(outputs / "err");
    // The status is the only mark of a failed set-up, so a body that itself returns 77 is reported
    // as unavailable as well. The message the child wrote becomes the reason.
    if (run.result.exit_status == unavailable_status) {
        run.available = false;
        run.reason = run.result.err;
    }
    return run;
}

// Forks a child with its outputs in files of `outputs`, which enters the
// test network and then runs `body`.
template <typename Body>
TestNetworkRun fork_into_test_network(const TempDir& outputs, TestNetworkIpv6 ipv6, const Body& body) {
    const std::string out = (outputs / "out").string();
    const std::string err = (outputs / "err").string();
    const pid_t child = ::fork();
    if (child < 0) return {false, "fork failed", {}};
    // The child leaves through _exit on every path below, so it neither removes the shared output
    // folder through the TempDir destructor nor flushes buffers copied from the parent. A body
    // that prints through buffered streams has to flush them itself.
    if (child == 0) {
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out_fd < 0 || err_fd < 0) ::_exit(126);
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(err_fd, STDERR_FILENO);
        // Returns only when the network is ready. The echo service is a child of this process and
        // is killed when it ends, also after the body has replaced it by exec, which keeps the
        // pid.
        enter_test_network(ipv6);
        ::_exit(body());
    }
    return finished(child, outputs);
}

}  // namespace

TestNetworkRun run_in_test_network(const std::function<int()>& body, TestNetworkIpv6 ipv6) {
    // Lives until the outputs have been read into the result, then takes the files with it.
    TempDir outputs;
    return fork_into_test_network(outputs, ipv6, body);
}

TestNetworkRun run_program_in_test_network(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& environment) {
    std::vector<std::string> argument_storage = {program};
    argument_storage.insert(argument_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argument_storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The program gets exactly these variables; an empty list means an empty environment, not the
    // caller's.
    std::vector<std::string> environment_storage = environment;
    std::vector<char*> envp;
    for (std::string& variable : environment_storage) envp.push_back(variable.data());
    envp.push_back(nullptr);
    TempDir outputs;
    // The argument arrays are built before the fork, and the child uses its own copy of them. A
    // successful execve does not return, so 127 stands for a program that could not be started.
    return fork_into_test_network(outputs, TestNetworkIpv6::present, [&] {
        ::execve(program.c_str(), argv.data(), envp.data());
        return 127;
    });
}

}  // namespace kst::test
