#pragma once

// The Linux sandbox around every Wine program the service starts. Wine is no
// security boundary: a Windows program can name any host file through
// "\\?\unix\..." paths whatever the prefix's drives are, and can make any
// Linux system call. Bubblewrap gives each Wine program a file system view
// with nothing of the user's in it: the runtime, the system's /usr and
// library folders and the few files of /etc Wine reads, read-only; account
// files naming only the user; the prefix and the sandbox home writable; a
// private /tmp (a folder of the state root, shared by every Wine program of
// the prefix so that server requests reach the running server, and emptied
// whenever no Wine runs); for a panel, the socket and authority file of its
// own nested display (nested_display.hpp) and nothing else of X11: not the
// user's socket folder, nor the user's authority file. Each sandbox has its
// own user, PID, IPC, network and host-name namespaces (a random host name),
// holds no capability even when the service runs as root, can make no
// further user namespace, runs under the system call filter of
// sandbox_filter.hpp, and dies with the service, so no Wine process outlives
// it. A panel reaches the local network through sandbox_network.hpp.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kst/ctl/response.hpp"
#include "kst/ctl/sandbox_network.hpp"
#include "kst/platform/unique_fd.hpp"
#include "kst/result.hpp"

namespace kst::ctl {

struct WineCommand;

// The sandbox program. Debian installs it at this fixed path; the service
// never searches PATH for it.
inline constexpr const char* bubblewrap_path = "/usr/bin/bwrap";

// The panel's own display as the sandbox shows it: the nested server's
// socket as the only entry of /tmp/.X11-unix (at "X<number>") and its
// authority file, read-only at its own path.
struct SandboxDisplay {
    std::filesystem::path socket;
    std::filesystem::path authority;
    int number = 0;
};

// The sandbox program and the folders it exposes for one state root and runtime.
struct Sandbox {
    std::filesystem::path program;
    std::filesystem::path runtime_root;  // read-only
    std::filesystem::path prefix;        // writable
    // Folders below the prefix shown read-only: a panel's prefix shares
    // Wine's system files with the pristine prefix (prefix_copy.hpp).
    std::vector<std::filesystem::path> read_only_in_prefix;
    std::filesystem::path home;  // writable
    std::filesystem::path tmp;   // writable, seen as /tmp
    // The panel's own display; none for Wine programs that show no window.
    std::optional<SandboxDisplay> display;
    // What of the network the program reaches; a panel alone gets more than
    // its own loopback.
    SandboxNetwork network = SandboxNetwork::none;
};

// The descriptors through which the sandbox program reads what its parent
// passes (the numbers its arguments name).
namespace sandbox_descriptor {
inline constexpr int filter = 3;  // the compiled system call filter
inline constexpr int users = 4;   // the sandbox's /etc/passwd
inline constexpr int groups = 5;  // the sandbox's /etc/group
// With a network to connect only: where the sandbox program writes the
// process id of the sandbox, and what it waits on before starting the program.
inline constexpr int info = 6;
inline constexpr int block = 7;
}  // namespace sandbox_descriptor

// What the sandbox program reads from the descriptors above: the filter and
// account files that name only this process's user and group (with no home
// and no shell), so a panel learns no other account of the machine.
struct SandboxInputs {
    platform::UniqueFd filter;
    platform::UniqueFd users;
    platform::UniqueFd groups;

    // None when the filter or a file cannot be made here.
    static std::optional<SandboxInputs> make();
    // To pass to the sandbox program as its descriptors 3, 4 and 5.
    std::vector<int> descriptors() const;
};

// The command that runs `command` in the sandbox: the sandbox program with
// its options, then "--", then the Wine program and its arguments unchanged.
// The sandbox program itself gets an empty environment; the Wine program gets
// exactly `command.environment` through "--setenv".
WineCommand sandboxed_command(const Sandbox& sandbox, const WineCommand& command);

// What a process inside the sandbox finds in its own /proc/self/status.
struct SandboxStatus {
    bool has_no_capabilities = false;  // CapEff all zero
    bool filter_active = false;        // Seccomp 2: a filter applies
    bool no_new_privileges = false;    // NoNewPrivs 1
};

// Reads those fields from the text of a /proc/PID/status file.
SandboxStatus read_sandbox_status(std::string_view process_status);

// Whether the sandbox can be created here, and what a process in it holds:
// starts the sandbox with every restriction a Wine program gets and reads
// the status of the process inside. Fails with "sandbox_unavailable" (exit
// status 5).
Result<SandboxStatus, CliFailure> check_sandbox(const std::filesystem::path& sandbox);

// The sandbox program for a command that runs Wine: `sandbox` when it can
// create the sandbox; otherwise the refusal, or none (Wine runs without the
// sandbox) when the service was started with "--allow-unsandboxed".
Result<std::optional<std::filesystem::path>, CliFailure> choose_sandbox(const std::filesystem::path& sandbox,
                                                                        bool allow_unsandboxed);

}  // namespace kst::ctl
