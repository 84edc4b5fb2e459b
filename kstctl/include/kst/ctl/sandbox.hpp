#pragma once

// The Linux sandbox around every Wine program the service starts. Wine is no
// security boundary: a Windows program can name any host file through
// "\\?\unix\..." paths whatever the prefix's drives are. Bubblewrap gives each
// Wine program a file system view with nothing of the user's in it: the
// runtime and the system's /usr, /etc and library folders read-only, the
// prefix and the sandbox home writable, a private /tmp (a folder of the state
// root, shared by every Wine program of the prefix so that server requests
// reach the running server), the X11 socket folder and the authority file
// read-only. The network stays as it is. Each sandbox has its own PID
// namespace and dies with the service, so no Wine process outlives it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kst/ctl/response.hpp"
#include "kst/result.hpp"

namespace kst::ctl {

struct WineCommand;

// The sandbox program. Debian installs it at this fixed path; the service
// never searches PATH for it.
inline constexpr const char* bubblewrap_path = "/usr/bin/bwrap";

// The sandbox program and the folders it exposes for one state root and runtime.
struct Sandbox {
    std::filesystem::path program;
    std::filesystem::path runtime_root;  // read-only
    std::filesystem::path prefix;        // writable
    std::filesystem::path home;          // writable
    std::filesystem::path tmp;           // writable, seen as /tmp
};

// The command that runs `command` in the sandbox: the sandbox program with
// its options, then "--", then the Wine program and its arguments unchanged.
// The sandbox program itself gets an empty environment; the Wine program gets
// exactly `command.environment` through "--setenv". The X11 authority file is
// the one XAUTHORITY names in that environment.
WineCommand sandboxed_command(const Sandbox& sandbox, const WineCommand& command);

// Whether the sandbox can be created here: starts an empty sandbox running
// /usr/bin/true. Fails with "sandbox_unavailable" (exit status 5).
Result<void, CliFailure> check_sandbox(const std::filesystem::path& sandbox);

// The sandbox program for a command that runs Wine: `sandbox` when it can
// create the sandbox; otherwise the refusal, or none (Wine runs without the
// sandbox) when the service was started with "--allow-unsandboxed".
Result<std::optional<std::filesystem::path>, CliFailure> choose_sandbox(const std::filesystem::path& sandbox,
                                                                        bool allow_unsandboxed);

}  // namespace kst::ctl
