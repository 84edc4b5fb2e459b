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
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

[[noreturn]] void unavailable(const char* why) {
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
        const char* const arguments[] = {"ip", "-batch", "-", nullptr};
        ::execve("/bin/ip", const_cast<char* const*>(arguments), environ);
        ::_exit(127);
    }
    ::close(input[0]);
    const bool written = ::write(input[1], commands.data(), commands.size()) == static_cast<ssize_t>(commands.size());
    ::close(input[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int bound_socket(int type, std::string_view address, int port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, std::string(address).c_str(), &where.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Answers on every address until its parent ends: a TCP connection gets back
// what it sends first, a datagram comes back to its sender.
[[noreturn]] void echo_service(const std::vector<int>& listeners, const std::vector<int>& datagrams) {
    std::vector<pollfd> watched;
    for (const int fd : listeners) watched.push_back({fd, POLLIN, 0});
    for (const int fd : datagrams) watched.push_back({fd, POLLIN, 0});
    char buffer[512];
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0) continue;
        for (std::size_t index = 0; index < watched.size(); ++index) {
            if (watched[index].revents == 0) continue;
            if (index < listeners.size()) {
                const int connection = ::accept4(watched[index].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) continue;
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got > 0) (void)!::send(connection, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
                ::close(connection);
            } else {
                sockaddr_in sender{};
                socklen_t length = sizeof sender;
                const ssize_t got = ::recvfrom(watched[index].fd, buffer, sizeof buffer, 0,
                                               reinterpret_cast<sockaddr*>(&sender), &length);
                if (got > 0) {
                    (void)!::sendto(watched[index].fd, buffer, static_cast<std::size_t>(got), 0,
                                    reinterpret_cast<const sockaddr*>(&sender), length);
                }
            }
        }
    }
}

// In a freshly forked child: the namespaces, their addresses and the echo
// service. Ends the child with unavailable_status when any of it fails.
void enter_test_network() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) unavailable("no user and network namespace");
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        unavailable("no identity in the namespace");
    }
    const std::string commands =
        "link set lo up\n"
        "link add lan0 type veth peer name lan1\n"
        "link set lan0 up\n"
        "link set lan1 up\n"
        "addr add 10.77.0.1/24 dev lan0\n"
        "route add default via 10.77.0.254 dev lan0\n"
        "addr add " +
        std::string(processor_address) + "/32 dev lo\naddr add " + std::string(internet_address) + "/32 dev lo\n";
    if (!configure(commands)) unavailable("the test network could not be configured (ip -batch)");

    std::vector<int> listeners, datagrams;
    for (const std::string_view address : {processor_address, internet_address, loopback_address}) {
        listeners.push_back(bound_socket(SOCK_STREAM, address, echo_port));
        datagrams.push_back(bound_socket(SOCK_DGRAM, address, echo_port));
        if (listeners.back() < 0 || datagrams.back() < 0) unavailable("no echo service");
    }
    const pid_t parent = ::getpid();
    const pid_t service = ::fork();
    if (service < 0) unavailable("no echo service");
    if (service == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        const int null_device = ::open("/dev/null", O_RDWR);
        ::dup2(null_device, STDOUT_FILENO);
        ::dup2(null_device, STDERR_FILENO);
        echo_service(listeners, datagrams);
    }
    for (const int fd : listeners) ::close(fd);
    for (const int fd : datagrams) ::close(fd);
}

TestNetworkRun finished(pid_t child, const TempDir& outputs) {
    TestNetworkRun run;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) run.result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.result.signal = WTERMSIG(status);
    run.result.out = read_file(outputs / "out");
    run.result.err = read_file(outputs / "err");
    if (run.result.exit_status == unavailable_status) {
        run.available = false;
        run.reason = run.result.err;
    }
    return run;
}

// Forks a child with its outputs in files of `outputs`, which enters the
// test network and then runs `body`.
template <typename Body>
TestNetworkRun fork_into_test_network(const TempDir& outputs, const Body& body) {
    const std::string out = (outputs / "out").string();
    const std::string err = (outputs / "err").string();
    const pid_t child = ::fork();
    if (child < 0) return {false, "fork failed", {}};
    if (child == 0) {
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out_fd < 0 || err_fd < 0) ::_exit(126);
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(err_fd, STDERR_FILENO);
        enter_test_network();
        ::_exit(body());
    }
    return finished(child, outputs);
}

}  // namespace

TestNetworkRun run_in_test_network(const std::function<int()>& body) {
    TempDir outputs;
    return fork_into_test_network(outputs, body);
}

TestNetworkRun run_program_in_test_network(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& environment) {
    std::vector<std::string> argument_storage = {program};
    argument_storage.insert(argument_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argument_storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment_storage = environment;
    std::vector<char*> envp;
    for (std::string& variable : environment_storage) envp.push_back(variable.data());
    envp.push_back(nullptr);
    TempDir outputs;
    return fork_into_test_network(outputs, [&] {
        ::execve(program.c_str(), argv.data(), envp.data());
        return 127;
    });
}

}  // namespace kst::test
