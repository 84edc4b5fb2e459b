/*
 * Gives the test programs their temporary folders, file access, environment copies, waiting and
 * child processes, together with paths to things the build supplies. run_process is the centre: it
 * spawns a program on three pipes, feeds its input while draining both outputs in one poll loop,
 * and reaps it only after the pipes are done. Calls share no state beyond the process itself,
 * whose environment is read and whose SIGPIPE handling is changed for good by the first
 * run_process. Setup failures are thrown, while a child's own failure is reported in its
 * ProcessResult.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kst::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
    std::filesystem::create_directories(parent);
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string, and
    // afterwards it holds the name actually created.
    std::string pattern = (parent / "kst-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Uses the error_code overloads throughout, since an exception leaving a destructor would end the
// test program.
TempDir::~TempDir() {
    std::error_code error;
    // Staged files are read-only; make everything writable so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Changing permissions follows links, so a link could alter a file outside the tree. For a
        // real folder the owner's rights are added before the iterator advances, because that step
        // is what opens the folder.
        if (it->is_symlink(error)) continue;
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     error);
    }
    std::filesystem::remove_all(path_, error);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Covers a failed open too: the stream is then already in a failed state and the write does
    // not clear it. Parent folders are not created.
    if (!out) throw std::runtime_error("write failed: " + path.string());
}

// A file that cannot be opened yields an empty string, the same result as an empty file.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::filesystem::path data_file(std::string_view name) { return std::filesystem::path(KST_TEST_DATA_DIR) / name; }

PanelVersionMetadata test_panel_version() {
    return {"Remote Technologies Inc.",
            "RTI Remote Emulator",
            "pcemu",
            "pcemu.exe",
            "RTI Virtual Panel",
            "1.2.3",
            "1.2.3.4"};
}

std::map<std::string, std::string> current_environment() {
    std::map<std::string, std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // Only the first equals sign separates, so "A=b=c" becomes the name "A" with the value
        // "b=c".
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        result.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return result;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a zero limit.
    // With 50 ms and a quick condition the tests fall at about 0, 20, 40 and 60 ms, and the last
    // one gives up.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const ProcessOptions& options) {
    // A child that exits without reading its input must not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the child; only the dup2 copies on 0, 1
    // and 2 survive. A child still holding the write end of its own input would never see it end.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (options.working_directory) {
        // Takes effect before the program is executed, so a relative program path is resolved from
        // this folder.
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory->c_str());
    }

    std::vector<std::string> argv_storage;
    argv_storage.push_back(program.string());
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into the stored strings, so they are taken only once the vector has
    // stopped growing.
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    char** env = environ;
    // An empty map gives the child an empty environment; only an unset option passes ours on.
    if (options.environment) {
        for (const auto& [k, v] : *options.environment) env_storage.push_back(k + "=" + v);
        for (auto& e : env_storage) envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    pid_t pid = 0;
    const int spawn_error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env);
    // The child has its copies by now. Our copies of its ends must go as well: while we held a
    // write end, reading that output would never reach its end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawn_error != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error("spawn failed: " + program.string());
    }

    // Feed the input while draining both outputs so no pipe can fill up and stall.
    // The input end must not block: a write larger than the pipe would wait for a
    // child that is itself waiting for us to drain its output.
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    // With nothing to send, closing at once lets the child see the end of its input.
    if (options.input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    ProcessResult result;
    bool out_open = true, err_open = true;
    char buffer[65536];
    while (out_open || err_open || in_fd >= 0) {
        // poll ignores a negative descriptor and reports no events for it, so finished streams
        // keep their slot and the indexes below stay valid.
        pollfd fds[3] = {
            {out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up included: remaining data comes out first, and
            // only then does read return 0 and close the stream.
            if (fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                (i == 0 ? out_open : err_open) = false;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (in_fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = ::write(in_fd, options.input.data() + written, options.input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            const bool retry = n < 0 && (errno == EAGAIN || errno == EINTR);
            // A full pipe or an interrupted call is tried again. Any other error, such as EPIPE
            // from a child that stopped reading, drops the rest of the input without failing the
            // run.
            if ((n < 0 && !retry) || written == options.input.size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    // There is no time limit: a child that closes its outputs but keeps running is still waited
    // for.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Exit code 3 gives exit_status 3 and signal 0; death by SIGKILL leaves exit_status at -1 and
    // sets signal to 9.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::filesystem::path fake_wine_source() { return std::filesystem::path(KST_TEST_SUPPORT_DIR) / "fake-wine"; }

void copy_fake_runtime(const std::filesystem::path& root) {
    std::filesystem::create_directories(root);
    // Links stay links instead of becoming copies of their targets. No overwrite option is given,
    // so copying onto a root that already holds these files throws.
    std::filesystem::copy(fake_wine_source(), root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
}

std::filesystem::path kstctl_path() { return KSTCTL_EXECUTABLE; }

std::filesystem::path tool_path(std::string_view name) { return std::filesystem::path(KST_TOOLS_DIR) / name; }

std::filesystem::path helper_path(std::string_view name) { return std::filesystem::path(KST_TEST_HELPERS_DIR) / name; }

}  // namespace kst::test
