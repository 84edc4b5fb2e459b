#include "virtual_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_support.hpp"

extern char** environ;

namespace kst::test {
namespace {

// Xvfb writes its display number to this descriptor once it accepts clients.
constexpr int display_fd = 3;

// Ours (with any XAUTHORITY a display was started with, as by xvfb-run) for the given display.
std::map<std::string, std::string> x_client_environment(const std::string& display) {
    auto environment = current_environment();
    environment["DISPLAY"] = display;
    return environment;
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
    // Other X servers on the machine (some with fixed numbers, some ending
    // while this one starts) can leave a reported display that no client
    // opens; such a server is ended and another one started.
    constexpr int servers = 4;
    std::string seen;
    for (int attempt = 1; attempt <= servers; ++attempt) {
        seen += "X server " + std::to_string(attempt) + ": ";
        const auto verdict = start_server();
        if (!verdict) return;
        seen += *verdict + "\n";
        stop();
    }
    throw std::runtime_error("no usable X display after " + std::to_string(servers) + " servers:\n" + seen);
}

std::optional<std::string> VirtualDisplay::start_server() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], display_fd);
    std::vector<std::string> storage{
        "/usr/bin/Xvfb", "-displayfd", std::to_string(display_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (error != 0) {
        ::close(pipe_fds[0]);
        pid_ = -1;
        return "Xvfb could not be started";
    }
    // Up to 30 s of wall time for the report, however the reads are split.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pollfd ready{pipe_fds[0], POLLIN, 0};
    while (number.empty() || number.back() != '\n') {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        char c = 0;
        if (::read(pipe_fds[0], &c, 1) != 1) break;
        number.push_back(c);
    }
    ::close(pipe_fds[0]);
    if (number.size() < 2 || number.back() != '\n') return "Xvfb did not report its display within 30 s";
    number.pop_back();
    name_ = ":" + number;

    // A client connects and reads the screen this server was started with.
    ProcessOptions options;
    options.environment = x_client_environment(name_);
    ProcessResult answer;
    while (std::chrono::steady_clock::now() < deadline + std::chrono::seconds(30)) {
        answer = run_process("/usr/bin/xdpyinfo", {}, options);
        if (answer.exit_status == 0 && answer.out.find("1280x1024 pixels") != std::string::npos) return std::nullopt;
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return "Xvfb reported " + name_ + " and ended";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "Xvfb reported " + name_ + ", but xdpyinfo could not read its screen: " + answer.err;
}

VirtualDisplay::~VirtualDisplay() { stop(); }

void VirtualDisplay::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

std::optional<std::string> wait_for_window(const std::string& display, const std::string& title,
                                           std::chrono::seconds limit) {
    ProcessOptions options;
    options.environment = x_client_environment(display);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        const auto found =
            run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}, options);
        if (found.exit_status == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

bool save_window_screenshot(const std::string& display, const std::string& window, const std::filesystem::path& file) {
    ProcessOptions options;
    options.environment = x_client_environment(display);
    std::filesystem::create_directories(file.parent_path());
    // A window is mapped before its program has drawn into it: the picture
    // counts once it holds more than one colour.
    return wait_until(
        [&] {
            if (run_process("/usr/bin/import", {"-window", window, file.string()}, options).exit_status != 0) {
                return false;
            }
            const ProcessResult colours = run_process("/usr/bin/identify", {"-format", "%k", file.string()});
            return colours.exit_status == 0 && std::atoi(colours.out.c_str()) > 1;
        },
        std::chrono::seconds(30));
}

}  // namespace kst::test
