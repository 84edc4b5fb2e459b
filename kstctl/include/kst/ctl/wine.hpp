#pragma once

// How the service starts the managed runtime's programs. Every Wine process is
// formed by `wine_command` and started by `WineProcess::start` through the
// platform layer's spawn (inside the sandbox of sandbox.hpp unless the service
// runs without it): a cleared environment with exactly eight variables plus a
// display (DISPLAY and XAUTHORITY: in the sandbox only a panel's own nested
// display, which launch adds; without the sandbox the user's, each only when
// there is one), the
// null device on the standard streams (a panel's standard error excepted: see
// display_driver_watch.hpp), no other descriptor, an empty signal
// mask with default dispositions, a process group of its own, and no shell
// anywhere, so every argument reaches Wine exactly as given.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kst/ctl/paths.hpp"
#include "kst/ctl/sandbox.hpp"
#include "kst/result.hpp"

namespace kst::ctl {

struct WineCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;    // after the program name
    std::vector<std::string> environment;  // "NAME=value", the complete environment
    // Set: `start` runs the command inside this sandbox (sandboxed_command).
    std::optional<Sandbox> sandbox;
};

// What of its own diagnostics Wine writes to standard error.
enum class WineDiagnostics {
    none,
    // Only that a display driver could not be loaded (display_driver_watch.hpp).
    display_driver_errors,
};

// The invocation of `program` (a path the runtime verification returned) in
// the environment of `prefix` (the pristine prefix or a panel's, both below
// the state root), inside the sandbox that `paths` names (if any). In a
// panel's prefix the system folders it shares with the pristine one are
// read-only. Callers add arguments.
WineCommand wine_command(const Paths& paths, const std::filesystem::path& prefix, const std::filesystem::path& program,
                         WineDiagnostics diagnostics = WineDiagnostics::none);

// How a finished process ended: an exit status, or the signal that ended it.
struct ProcessEnd {
    std::optional<int> exit_status;
    std::optional<int> signal;

    bool succeeded() const { return exit_status == 0; }
};

enum class WineProcessError { not_started, not_waited };

// A started child, in a process group of its own (the sandbox program, when
// sandboxed, which takes every Wine process with it when it ends). Dropping the handle does not wait for the child: the
// Wine server stop that always follows ends every process of the prefix.
class WineProcess {
public:
    // `standard_error` and `standard_input`, when not negative, become the
    // child's standard error and input in place of the null device.
    static Result<WineProcess, WineProcessError> start(const WineCommand& command, int standard_error = -1,
                                                       int standard_input = -1);

    WineProcess(WineProcess&& other) noexcept
        : pid_(other.pid_), sandboxed_(other.sandboxed_), network_(std::move(other.network_)) {
        other.pid_ = -1;
    }
    WineProcess& operator=(WineProcess&& other) noexcept;
    WineProcess(const WineProcess&) = delete;
    WineProcess& operator=(const WineProcess&) = delete;
    ~WineProcess() = default;

    pid_t pid() const { return pid_; }
    // Non-blocking: the end once the child has ended, nothing while it runs.
    Result<std::optional<ProcessEnd>, WineProcessError> poll();
    Result<ProcessEnd, WineProcessError> wait();
    // SIGKILL; a failure to send it is ignored.
    void kill();

private:
    WineProcess(pid_t pid, bool sandboxed, std::optional<SandboxNetworkLink> network)
        : pid_(pid), sandboxed_(sandboxed), network_(std::move(network)) {}
    // Once the child has ended, its network goes too.
    ProcessEnd ended(int status);

    pid_t pid_ = -1;
    bool sandboxed_ = false;  // its end comes through bubblewrap
    std::optional<SandboxNetworkLink> network_;
};

// Starts the command and waits for it to end.
Result<ProcessEnd, WineProcessError> run_wine(const WineCommand& command);

}  // namespace kst::ctl
