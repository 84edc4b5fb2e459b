#include "kst/ctl/wine.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

namespace kst::ctl {
namespace {

// The variable through which the runtime finds its own libraries.
#ifdef __APPLE__
constexpr const char* library_path_variable = "DYLD_FALLBACK_LIBRARY_PATH";
#else
constexpr const char* library_path_variable = "LD_LIBRARY_PATH";
#endif

// bubblewrap reports a program ended by a signal as exit status 128 plus the
// signal, as shells do; such an end is read back as the signal.
constexpr int signal_status_base = 128;

ProcessEnd end_of(int status, bool sandboxed) {
    ProcessEnd end;
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (sandboxed && code > signal_status_base && code < signal_status_base + NSIG) {
            end.signal = code - signal_status_base;
        } else {
            end.exit_status = code;
        }
    }
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

// Owns the spawn attribute objects so every path out destroys them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool actions_ready = false;
    bool attributes_ready = false;

    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attributes_ready) posix_spawnattr_destroy(&attributes);
    }

    bool prepare() {
        actions_ready = posix_spawn_file_actions_init(&actions) == 0;
        attributes_ready = actions_ready && posix_spawnattr_init(&attributes) == 0;
        if (!attributes_ready) return false;
        // Standard streams on the null device; every other descriptor closed,
        // including any the service itself inherited without close-on-exec.
        if (posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) != 0 ||
            posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0) {
            return false;
        }
        // A process group of its own: a terminal's Ctrl-C reaches the service,
        // which then closes the panel in order, not Wine behind its back.
        // The service blocks the termination signals for its signal thread and
        // ignores SIGPIPE; Wine must start clean, or its own server could not
        // stop it.
        sigset_t empty;
        sigset_t all;
        sigemptyset(&empty);
        sigfillset(&all);
        return posix_spawnattr_setsigmask(&attributes, &empty) == 0 &&
               posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
               posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
               posix_spawnattr_setflags(&attributes,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0;
    }
};

}  // namespace

WineCommand wine_command(const Paths& paths, const std::filesystem::path& program) {
    const std::filesystem::path& state = paths.state_root;
    const std::filesystem::path& runtime = paths.runtime_root;
    WineCommand command;
    command.program = program;
    command.environment = {
        "WINEPREFIX=" + (state / "prefix").string(),
        "WINEARCH=wow64",
        "WINEDEBUG=-all",
        "WINEDLLOVERRIDES=mountmgr.sys=d;winemenubuilder.exe=d;werfault.exe=d",
        "HOME=" + (state / "state/sandbox-home").string(),
        "TMPDIR=" + (state / "state/tmp").string(),
        "PATH=" + (runtime / "bin").string() + ":/usr/bin:/bin",
        std::string(library_path_variable) + "=" + (runtime / "lib").string(),
    };
    // The display the panel draws on, only when the user has one.
    if (paths.display.name) command.environment.push_back("DISPLAY=" + *paths.display.name);
    if (paths.display.authority) command.environment.push_back("XAUTHORITY=" + paths.display.authority->string());
    if (paths.sandbox) {
        command.sandbox = Sandbox{*paths.sandbox, runtime, state / "prefix", state / "state/sandbox-home",
                                  state / "state/tmp"};
    }
    return command;
}

Result<WineProcess, WineProcessError> WineProcess::start(const WineCommand& requested) {
    // Every Wine program passes here, so none can start outside the sandbox.
    const WineCommand command = requested.sandbox ? sandboxed_command(*requested.sandbox, requested) : requested;
    SpawnSetup setup;
    if (!setup.prepare()) return fail(WineProcessError::not_started);

    std::string program = command.program.string();
    std::vector<std::string> argument_storage;
    argument_storage.reserve(command.arguments.size() + 1);
    argument_storage.push_back(program);
    argument_storage.insert(argument_storage.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argument_storage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment_storage = command.environment;
    std::vector<char*> envp;
    for (auto& variable : environment_storage) envp.push_back(variable.data());
    envp.push_back(nullptr);

    // posix_spawn, not posix_spawnp: the program is the exact verified path.
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data()) != 0) {
        return fail(WineProcessError::not_started);
    }
    return WineProcess(pid, requested.sandbox.has_value());
}

WineProcess& WineProcess::operator=(WineProcess&& other) noexcept {
    pid_ = other.pid_;
    sandboxed_ = other.sandboxed_;
    other.pid_ = -1;
    return *this;
}

Result<std::optional<ProcessEnd>, WineProcessError> WineProcess::poll() {
    if (pid_ <= 0) return fail(WineProcessError::not_waited);
    int status = 0;
    pid_t result = -1;
    do {
        result = ::waitpid(pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result < 0) return fail(WineProcessError::not_waited);
    if (result == 0) return std::optional<ProcessEnd>{};
    pid_ = -1;
    return std::optional<ProcessEnd>{end_of(status, sandboxed_)};
}

Result<ProcessEnd, WineProcessError> WineProcess::wait() {
    if (pid_ <= 0) return fail(WineProcessError::not_waited);
    int status = 0;
    pid_t result = -1;
    do {
        result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0) return fail(WineProcessError::not_waited);
    pid_ = -1;
    return end_of(status, sandboxed_);
}

void WineProcess::kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

Result<ProcessEnd, WineProcessError> run_wine(const WineCommand& command) {
    auto process = WineProcess::start(command);
    if (!process) return fail(process.error());
    return process->wait();
}

}  // namespace kst::ctl
