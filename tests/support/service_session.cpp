/*
 * Runs the service as a child process inside a session folder of its own and inspects what it
 * leaves behind. A session first builds its folders, environment and panel copy; run then waits
 * for a result, while start hands back a background child whose outputs are read by finish. Both
 * put the session's path options before the caller's arguments. Running panels are found by
 * scanning the process table for the session's prefix, and the fake runtime is steered and
 * observed through files in the control folder.
 */
#include "service_session.hpp"

#include "virtual_display.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace kst::test {
namespace {

// An interrupted read is tried again; another error ends the text like end of file, with what was
// read so far.
std::string read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return text;
        }
    }
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                     const std::map<std::string, std::string>& environment,
                                     const std::vector<int>& passed, int input) {
    int out_pipe[2], err_pipe[2];
    // The close-on-exec flag keeps the original pipe ends out of the child, while the copies made
    // on 1 and 2 do not carry it. A stray write end in another child would keep finish waiting for
    // an end of file.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    for (std::size_t i = 0; i < passed.size(); ++i) {
        // With passed = {7, 9}, the child sees 7 as its descriptor 3 and 9 as its descriptor 4.
        posix_spawn_file_actions_adddup2(&actions, passed[i], 3 + static_cast<int>(i));
    }
    std::vector<std::string> storage{program.string()};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken once storage is complete, since a growing vector would move its strings.
    // The storage has to outlive the spawn call.
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment_storage;
    for (const auto& [name, value] : environment) environment_storage.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& variable : environment_storage) envp.push_back(variable.data());
    envp.push_back(nullptr);
    char** env = environment.empty() ? environ : envp.data();
    // The result is the error number itself, not -1 with errno. The parent's write ends are closed
    // right after this, or its reads would never reach the end.
    const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_ = out_pipe[0];
    err_ = err_pipe[0];
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("spawn failed: " + program.string());
    }
}

BackgroundProcess::~BackgroundProcess() {
    // After finish the pid is -1, so a child already waited for is not killed or reaped a second
    // time.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

void BackgroundProcess::send(int signal) const {
    // The check matters because kill with pid -1 would signal every process the user may signal.
    if (pid_ > 0) ::kill(pid_, signal);
}

// Reading comes before waiting, and it lasts until every holder of the write ends has closed them,
// which includes descendants that inherited the child's outputs. Call it once, as it gives up the
// pid.
ProcessResult BackgroundProcess::finish() {
    ProcessResult result;
    // Only one short line is expected on each stream: the pipes cannot fill.
    result.out = read_to_end(out_);
    result.err = read_to_end(err_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    // Once reaped, the number may go to another process, so send and the destructor must no longer
    // use it.
    pid_ = -1;
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

const std::string& shared_virtual_display() {
    // Started on first use, ended when the test program exits.
    static const VirtualDisplay display;
    return display.name();
}

ServiceSession::ServiceSession() : ServiceSession(FakeRuntime{}) {}

ServiceSession::ServiceSession(FakeRuntime runtime)
    : ServiceSession(
          std::move(runtime),
          RealWinePanel{false, data_file("panels/valid.exe"), std::string(valid_panel_sha256), kstctl_path(), {}, {}}) {
}

ServiceSession::ServiceSession(FakeRuntime runtime, const RealWinePanel& panel)
    : dir_(KST_FAKE_WINE_SESSIONS_DIR),
      runtime_(std::move(runtime)),
      panel_(panel.panel),
      panel_sha256_(panel.sha256),
      service_(panel.service) {
    // An empty root is how the default constructor asks for a fake runtime, which is built inside
    // this session's folder. A given runtime is used where it lies.
    if (runtime_.root.empty()) runtime_ = make_fake_runtime(dir_.path());
    std::filesystem::create_directories(dir_ / "home");
    environment_ = current_environment();
    environment_.erase("XAUTHORITY");
    environment_["HOME"] = (dir_ / "home").string();
    environment_["DISPLAY"] = shared_virtual_display();
    std::filesystem::create_directories(control());
    std::filesystem::create_directories(source().parent_path());
    // The copy needs the folder made just above, because copy_file creates no parents. Commands
    // are given this copy, not the panel in the test data.
    std::filesystem::copy_file(panel_, source());
}

// The digest is part of the path, so panels with different contents get different folders even
// though the file name is the same.
std::filesystem::path ServiceSession::staged() const {
    return prefix() / "drive_c/HarlunePanels" / panel_sha256_ / "panel.exe";
}

std::vector<std::string> ServiceSession::arguments(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"--state-root",         state().string(),     "--runtime-root",
                                 runtime_.root.string(), "--runtime-manifest", runtime_.manifest.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

ProcessResult ServiceSession::run(const std::vector<std::string>& arguments) const {
    ProcessOptions options;
    options.environment = environment_;
    // The parameter hides the member function of the same name, hence the explicit this.
    return run_process(service_, this->arguments(arguments), options);
}

std::unique_ptr<BackgroundProcess> ServiceSession::start(const std::vector<std::string>& arguments,
                                                         const std::vector<int>& passed, int input) const {
    return std::make_unique<BackgroundProcess>(service_, this->arguments(arguments), environment_, passed, input);
}

void ServiceSession::prepare_trusted() const {
    const ProcessResult result = run({"prepare", source().string(), "--trust", panel_sha256_});
    // ASSERT_EQ leaves this function only. The calling test goes on after the failure unless it
    // checks for it.
    ASSERT_EQ(result.exit_status, 0) << result.out;
}

void ServiceSession::control(std::string_view name, std::string_view content) const {
    write_file(control() / std::string(name), content);
}

std::vector<std::string> ServiceSession::calls() const {
    std::vector<std::string> lines;
    // Before the first recorded call there is no log; the stream then fails to open and the list
    // stays empty.
    std::ifstream in(control() / "calls.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void ServiceSession::clear_calls() const {
    std::error_code error;
    std::filesystem::remove(control() / "calls.log", error);
    // The start mark goes too, so a later one can come only from a later launch. Files that do not
    // exist are no error here.
    std::filesystem::remove(control() / "panel.started", error);
}

namespace {

// The command name the kernel keeps for a process ("comm"), empty once it is gone.
std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

bool ServiceSession::wait_for_panel_start() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // The panel records its start, registers with the fake server and
        // maps drive Z: again; only then is it fully running.
        std::error_code error;
        // The order of the operands counts: is_empty fills error before it is read. For a missing
        // folder it returns false with an error set, which must not pass as registered.
        const bool registered = !std::filesystem::is_empty(prefix() / ".fake-wine-processes", error) && !error;
        // The panel script still starts short-lived helpers (command
        // substitutions) after that; once it has become its long sleep it is
        // the prefix's only process for good.
        if (registered && std::filesystem::is_symlink(prefix() / "dosdevices/z:", error)) {
            const std::vector<pid_t> running = prefix_processes();
            // Two processes, or one under another name, mean the script is still busy, so the loop
            // looks again until the deadline.
            if (running.size() == 1 && process_name(running.front()) == "sleep") return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<pid_t> ServiceSession::prefix_processes() const {
    // Under load a scan can miss a running panel for an instant (its
    // environment is briefly unreadable), so an empty answer is confirmed by
    // a few more scans before it is believed.
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto found = scan_prefix_processes();
        if (!found.empty()) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

std::vector<pid_t> ServiceSession::scan_prefix_processes(const std::filesystem::path& prefix) const {
    // Compared with a whole variable, so a prefix of /a/b does not match a process that runs with
    // /a/b2.
    const std::string marker = "WINEPREFIX=" + prefix.string();
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Process folders have names of digits only; entries such as "self" and "meminfo" are
        // passed over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The environment of a process that has ended or belongs to another user cannot be read.
        // The loop then gets no variable and the process is left out.
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(in, variable, '\0');) {
            if (variable == marker) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
        }
    }
    return found;
}

nlohmann::json response_of(const ProcessResult& result) {
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(result.out.empty());
    // For "a\nb\n" the first newline is at 1 but the last index is 3, so two lines fail. On empty
    // output both sides are the largest size_t and compare equal, which is why emptiness is
    // checked separately.
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "exactly one line: " << result.out;
    // With exceptions off, text that is not JSON gives a discarded value, which the caller can
    // test for.
    return nlohmann::json::parse(result.out, nullptr, false);
}

}  // namespace kst::test
