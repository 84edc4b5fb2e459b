/*
 * Turns a parsed command line into one printed response and an exit status. The entry point
 * answers help and bad usage itself and hands everything else to the dispatcher, which resolves
 * paths and then the sandbox only as far as the chosen subcommand needs them. Handlers return a
 * response or a failure and leave the printing to the entry point.
 */
#include "kst/ctl/commands.hpp"

#include <iostream>

#include "kst/version.hpp"

namespace kst::ctl {

CommandResult execute(const Cli& cli) { return execute(cli, Environment::current()); }

CommandResult execute(const Cli& cli, const Environment& environment) {
    // Only inspect and version work without the state layout.
    if (const auto* inspect = std::get_if<InspectCommand>(&cli.subcommand)) return run_inspect(*inspect);
    if (std::holds_alternative<VersionCommand>(cli.subcommand)) return run_version();

    auto paths = Paths::resolve(cli, environment);
    if (!paths) return fail(paths.error());
    // Doctor goes before the sandbox choice, so a refusal there cannot keep it from reporting the
    // sandbox as unavailable.
    if (std::holds_alternative<DoctorCommand>(cli.subcommand)) return run_doctor(*paths);
    // Forgetting runs no Wine.
    if (const auto* forget = std::get_if<ForgetCommand>(&cli.subcommand)) return run_forget(*paths, *forget);

    // Setup, prepare and launch run Wine: in the sandbox, or not at all unless allowed.
    auto sandbox = choose_sandbox(environment.sandbox, cli.allow_unsandboxed);
    if (!sandbox) return fail(sandbox.error());
    // Handlers read an empty sandbox here as leave to run Wine bare; launch then also begins no
    // display of its own.
    paths->sandbox = *sandbox;
    if (const auto* prepare = std::get_if<PrepareCommand>(&cli.subcommand)) return run_prepare(*paths, *prepare);
    if (const auto* setup = std::get_if<SetupCommand>(&cli.subcommand)) return run_setup(*paths, *setup);
    if (const auto* session = std::get_if<SessionCommand>(&cli.subcommand)) return run_session(*paths, *session);
    // std::get throws for any other alternative, so a new subcommand needs its own branch above.
    return run_launch(*paths, std::get<LaunchCommand>(cli.subcommand));
}

CommandResult run_version() {
    Data data = {{"product", product_name}, {"schema", response_schema}, {"version", product_version}};
    return Response::success(contract::command::version, text::version_reported, std::move(data));
}

int run_main(const std::vector<std::string>& arguments) {
    const ParseResult parsed = parse_command_line(arguments);
    if (parsed.outcome == ParseOutcome::help) {
        const std::string help = help_text();
        std::cout.write(help.data(), static_cast<std::streamsize>(help.size()));
        std::cout.flush();
        return exit_status::success;
    }
    if (parsed.outcome == ParseOutcome::invalid) {
        print_response(Response::failure(contract::command::parse, CliFailure::make(text::invalid_arguments)));
        return exit_status::usage;
    }

    const Cli& cli = *parsed.cli;
    const std::string name = command_name(cli.subcommand);
    // A handler's locals, launch's session lock among them, are gone once this returns, so whoever
    // reads the response can start the next command at once.
    auto result = execute(cli);
    if (result) {
        print_response(*result);
        return exit_status::success;
    }
    print_response(Response::failure(name, result.error()));
    // The status belongs to the failure: a panel that ends with 3 has that number in the response
    // data, not necessarily here.
    return result.error().exit_status;
}

}  // namespace kst::ctl
