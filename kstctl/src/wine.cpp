#include "kst/ctl/wine.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "kst/platform/process.hpp"
#include "kst/prefix_copy.hpp"

namespace kst::ctl {
namespace {

// The variable through which the runtime finds its own libraries.
constexpr const char* library_path_variable = "LD_LIBRARY_PATH";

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

}  // namespace

WineCommand wine_command(const Paths& paths, const std::filesystem::path& prefix, const std::filesystem::path& program,
                         WineDiagnostics diagnostics) {
    const contract::StateLayout state = paths.layout();
    const std::filesystem::path& runtime = paths.runtime_root;
    WineCommand command;
    command.program = program;
    command.environment = {
        "WINEPREFIX=" + prefix.string(),
        "WINEARCH=wow64",
        // The "winediag" errors include the display driver's failure to load.
        diagnostics == WineDiagnostics::display_driver_errors ? "WINEDEBUG=-all,err+winediag" : "WINEDEBUG=-all",
        "WINEDLLOVERRIDES=mountmgr.sys=d;winemenubuilder.exe=d;werfault.exe=d",
        "HOME=" + state.sandbox_home().string(),
        "TMPDIR=" + state.temporary_directory().string(),
        "PATH=" + (runtime / "bin").string() + ":/usr/bin:/bin",
        std::string(library_path_variable) + "=" + (runtime / "lib").string(),
    };
    if (paths.sandbox) {
        // The user's display never reaches the sandbox: a panel gets a display
        // of its own from launch (nested_display.hpp), every other Wine
        // program none.
        command.sandbox = Sandbox{
            *paths.sandbox, runtime, prefix, {}, state.sandbox_home(), state.temporary_directory(), std::nullopt};
        if (prefix != state.pristine_prefix()) {
            for (const std::string_view folder : shared_system_folders) {
                std::error_code error;
                if (std::filesystem::is_directory(prefix / folder, error)) {
                    command.sandbox->read_only_in_prefix.push_back(prefix / folder);
                }
            }
        }
    } else {
        // Without the sandbox nothing is kept from the panel anyway; it draws
        // on the user's display, when there is one.
        if (paths.display.name) command.environment.push_back("DISPLAY=" + *paths.display.name);
        if (paths.display.authority) command.environment.push_back("XAUTHORITY=" + paths.display.authority->string());
    }
    return command;
}

Result<WineProcess, WineProcessError> WineProcess::start(const WineCommand& requested, int standard_error,
                                                         int standard_input) {
    // Every Wine program passes here, so none can start outside the sandbox.
    const WineCommand command = requested.sandbox ? sandboxed_command(*requested.sandbox, requested) : requested;
    // A process group of its own: a terminal's Ctrl-C reaches the service,
    // which then closes the panel in order, not Wine behind its back.
    platform::SpawnRequest request{command.program, command.arguments, command.environment, -1, true, standard_error};
    request.standard_input = standard_input;
    std::optional<SandboxInputs> inputs;
    std::optional<platform::Pipe> info;
    std::optional<platform::Pipe> go;
    const bool networked = requested.sandbox && requested.sandbox->network != SandboxNetwork::none;
    if (requested.sandbox) {
        inputs = SandboxInputs::make();
        if (!inputs) return fail(WineProcessError::not_started);
        request.passed_descriptors = inputs->descriptors();
    }
    if (networked) {
        info = platform::make_pipe();
        go = platform::make_pipe();
        if (!info || !go) return fail(WineProcessError::not_started);
        request.passed_descriptors.push_back(info->write_end.get());
        request.passed_descriptors.push_back(go->read_end.get());
    }
    const auto pid = platform::spawn(request);
    if (!pid) return fail(WineProcessError::not_started);
    if (!networked) return WineProcess(*pid, requested.sandbox.has_value(), std::nullopt);

    info->write_end.reset();
    go->read_end.reset();
    // Until it is told to go on, the sandbox waits and has run nothing; on
    // any failure it goes with its network.
    const auto abandon = [&] {
        ::kill(*pid, SIGKILL);
        platform::wait_for(*pid);
        return fail(WineProcessError::not_started);
    };
    auto network = SandboxNetworkLink::connect(info->read_end.get(), requested.sandbox->network);
    if (!network) return abandon();
    const char start = 1;
    ssize_t written = -1;
    do {
        written = ::write(go->write_end.get(), &start, 1);
    } while (written < 0 && errno == EINTR);
    if (written != 1) return abandon();
    return WineProcess(*pid, true, std::move(*network));
}

ProcessEnd WineProcess::ended(int status) {
    pid_ = -1;
    network_.reset();
    return end_of(status, sandboxed_);
}

WineProcess& WineProcess::operator=(WineProcess&& other) noexcept {
    pid_ = other.pid_;
    sandboxed_ = other.sandboxed_;
    network_ = std::move(other.network_);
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
    return std::optional<ProcessEnd>{ended(status)};
}

Result<ProcessEnd, WineProcessError> WineProcess::wait() {
    if (pid_ <= 0) return fail(WineProcessError::not_waited);
    const std::optional<int> status = platform::wait_for(pid_);
    if (!status) return fail(WineProcessError::not_waited);
    return ended(*status);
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
