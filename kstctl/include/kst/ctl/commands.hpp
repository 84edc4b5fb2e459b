#pragma once

// The service's commands. `execute` runs the one subcommand of a parsed
// command line; each command lives in its own source file.

#include <string_view>

#include "kst/ctl/cli.hpp"
#include "kst/ctl/paths.hpp"
#include "kst/ctl/response.hpp"
#include "kst/platform/system.hpp"
#include "kst/result.hpp"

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

// Prepare's prefix step: runs Wine's prefix initializer when "drive_c" or
// "dosdevices/c:" is missing (stopping the Wine server afterwards), then
// hardens the prefix.
Result<void, CliFailure> initialize_and_harden_prefix(const Paths& paths, const std::filesystem::path& wine,
                                                      const std::filesystem::path& wineserver);

// The whole program: parse, dispatch, print; returns the exit status.
int run_main(const std::vector<std::string>& arguments);

}  // namespace kst::ctl
