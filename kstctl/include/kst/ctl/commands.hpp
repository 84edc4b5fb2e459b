#pragma once

// The service's commands. `execute` runs the one subcommand of a parsed
// command line; each command lives in its own source file.

#include <string_view>

#include "kst/ctl/cli.hpp"
#include "kst/ctl/paths.hpp"
#include "kst/ctl/progress_report.hpp"
#include "kst/ctl/response.hpp"
#include "kst/platform/system.hpp"
#include "kst/result.hpp"
#include "kst/runtime.hpp"

namespace kst::ctl {

using CommandResult = Result<Response, CliFailure>;

// The processor architecture this service was built for: what doctor reports
// and what every command passes to runtime verification.
inline std::string_view host_architecture() { return platform::host_architecture(); }

CommandResult execute(const Cli& cli);
CommandResult execute(const Cli& cli, const Environment& environment);

CommandResult run_version();
CommandResult run_inspect(const InspectCommand& command);
CommandResult run_doctor(const Paths& paths);
CommandResult run_prepare(const Paths& paths, const PrepareCommand& command);
CommandResult run_launch(const Paths& paths, const LaunchCommand& command);
CommandResult run_session(const Paths& paths, const SessionCommand& command);
CommandResult run_forget(const Paths& paths, const ForgetCommand& command);
CommandResult run_setup(const Paths& paths, const SetupCommand& command);

// The prefix step of prepare and launch: makes sure the panel `sha256` has a
// hardened prefix of its own, made or last updated by `runtime`. The pristine
// prefix is made first if it is missing, incomplete or another runtime's
// (ensure_pristine_prefix); the panel's prefix is made from it when missing,
// or updated in place when another runtime made it (update_panel_prefix),
// then hardened. Each step that runs is named on
// `progress`. The one prefix that earlier versions shared among
// all panels is removed on the way. The state directories must exist
// (create_state_directories).
Result<std::filesystem::path, CliFailure> prepare_panel_prefix(const Paths& paths, const VerifiedRuntime& runtime,
                                                               std::string_view sha256,
                                                               const ProgressReport& progress = ProgressReport());

// The whole program: parse, dispatch, print; returns the exit status.
int run_main(const std::vector<std::string>& arguments);

}  // namespace kst::ctl
