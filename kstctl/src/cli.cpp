/*
 * Turns the service's arguments into a typed command and renders the help text, both from one
 * CLI11 definition, so the two cannot drift apart. A scan for a help request comes first; then the
 * parser writes raw values into a Targets object, and the presence of options and subcommands
 * decides what is copied into the Cli result. Rules CLI11 does not check here, such as the
 * digest's form or options that exclude each other, are applied during that copy. Parser errors
 * and other exceptions end as an outcome or an empty text, never as a throw to the caller.
 */
#include "kst/ctl/cli.hpp"

#include <CLI/CLI.hpp>

#include <limits>
#include <memory>

#include "kst/contract/service_request.hpp"
#include "kst/file_util.hpp"
#include "kst/utf8.hpp"

namespace kst::ctl {
namespace {

namespace command = contract::command;
namespace option = contract::option;

// CLI11 takes names as strings.
std::string name(std::string_view text) { return std::string(text); }

// Everything the parser fills in, kept alive while CLI11 holds pointers into it.
struct Targets {
    std::string state_root, runtime_root, runtime_manifest;
    std::string inspect_path, prepare_path, launch_path;
    std::string trust;
    bool wait = false;
    bool allow_internet = false;
    bool warm = false;
    // For the three descriptors, -1 is only a placeholder: the range checks refuse it as input,
    // and the parse result takes a number only when its option was counted.
    int ready_fd = -1;
    int prepare_progress_fd = -1;
    int setup_progress_fd = -1;
    bool close = false;
    bool paste_text = false;
    bool copy_text = false;
    std::string forget_sha256;
    bool allow_unsandboxed = false;
};

// `app` owns every subcommand and option; the raw pointers are views into it and die with it.
// Moving a Definition keeps them valid, because the App itself stays where it is on the heap.
struct Definition {
    std::unique_ptr<CLI::App> app;
    CLI::App* inspect = nullptr;
    CLI::App* doctor = nullptr;
    CLI::App* prepare = nullptr;
    CLI::App* launch = nullptr;
    CLI::App* version = nullptr;
    CLI::App* session = nullptr;
    CLI::App* forget = nullptr;
    CLI::App* setup = nullptr;
    CLI::App* help = nullptr;
    CLI::Option* state_root = nullptr;
    CLI::Option* runtime_root = nullptr;
    CLI::Option* runtime_manifest = nullptr;
    CLI::Option* trust = nullptr;
    CLI::Option* ready_fd = nullptr;
    CLI::Option* prepare_progress_fd = nullptr;
    CLI::Option* setup_progress_fd = nullptr;
};

// Shared by prepare and setup, each with its own target. The bounds are inclusive, so 3 passes,
// while 0, 1 and 2, the standard streams, fail the parse. Only the number is checked here, not
// whether the descriptor is open.
CLI::Option* add_progress_fd(CLI::App* command, int& target) {
    return command
        ->add_option(name(option::progress_fd), target, "Write the name of each step to this open pipe as it begins")
        ->option_text("FD")
        ->check(CLI::Range(3, std::numeric_limits<int>::max()));
}

// `t` must outlive the returned Definition, since CLI11 writes through the references bound here
// while parsing.
Definition build_definition(Targets& t) {
    Definition d;
    d.app = std::make_unique<CLI::App>("Kestrune launcher service", "kstctl");
    CLI::App& app = *d.app;
    // A command line without a subcommand is a parse error, which the caller sees as invalid.
    app.require_subcommand(1);
    // Global options are also accepted after the subcommand name.
    app.fallthrough();
    d.state_root = app.add_option(name(option::state_root), t.state_root,
                                  "Override the launcher's state folder (default ~/.local/share/Kestrune)")
                       ->option_text("PATH");
    d.runtime_root =
        app.add_option(name(option::runtime_root), t.runtime_root, "Override the managed Wine provider root")
            ->option_text("PATH");
    d.runtime_manifest =
        app.add_option(name(option::runtime_manifest), t.runtime_manifest, "Override the managed Wine release manifest")
            ->option_text("PATH");
    app.add_flag(name(option::allow_unsandboxed), t.allow_unsandboxed,
                 "Run Wine without the Linux sandbox where it cannot be created (exposes your files to panels)")
        ->disable_flag_override();

    d.inspect = app.add_subcommand(name(command::inspect), "Inspect a candidate without executing or modifying it");
    d.inspect->add_option("PATH", t.inspect_path, "Candidate panel executable")->required();

    d.doctor = app.add_subcommand(name(command::doctor),
                                  "Verify runtime, state, and prefix readiness without launching a panel");

    d.prepare = app.add_subcommand(name(command::prepare),
                                   "Trust an inspected digest, initialize the prefix, and stage exact bytes");
    d.prepare->add_option("PATH", t.prepare_path, "Candidate panel executable")->required();
    // Not marked required: a missing digest is passed on as an empty optional, and whether one is
    // needed is not decided by the parser.
    d.trust = d.prepare
                  ->add_option(name(option::trust), t.trust,
                               "Exact digest returned by `inspect`; required for a new trust decision")
                  ->option_text("SHA256");
    d.prepare_progress_fd = add_progress_fd(d.prepare, t.prepare_progress_fd);

    d.setup = app.add_subcommand(name(command::setup),
                                 "Set up Wine for first use (once; prepare does it too when it was not done)");
    d.setup_progress_fd = add_progress_fd(d.setup, t.setup_progress_fd);

    d.launch =
        app.add_subcommand(name(command::launch), "Launch one already trusted panel and supervise it through exit");
    d.launch->add_option("PATH", t.launch_path, "Trusted panel executable")->required();
    // Since the flag is required, a launch without it is invalid, and `wait` is true in every
    // LaunchCommand this parser returns.
    d.launch->add_flag(name(option::wait), t.wait, "Required because the launcher must supervise and clean up Wine")
        ->required()
        ->disable_flag_override();  // "--wait=no" must not turn supervision off
    // The lower bound keeps the notice off the standard streams; that the number names an open
    // pipe or socket is for adopt_caller_pipe to establish.
    d.ready_fd = d.launch
                     ->add_option(name(option::ready_fd), t.ready_fd,
                                  "Write a line to this open pipe once the panel's window shows")
                     ->option_text("FD")
                     ->check(CLI::Range(3, std::numeric_limits<int>::max()));
    d.launch->add_flag(name(option::allow_internet), t.allow_internet,
                       "Let the panel reach the internet too (by default it reaches only the local network)");
    d.launch->add_flag(name(option::warm), t.warm,
                       "Make the panel's Wine session ready now; the panel starts when the line \"open\" arrives "
                       "on standard input (the end of input or a quiet minute ends the session)");

    d.version = app.add_subcommand(name(command::version), "Print the product and JSON contract versions");

    d.session =
        app.add_subcommand(name(command::session),
                           "Report whether a panel session is active, close it, or move text to or from its clipboard");
    d.session
        ->add_flag(name(option::close), t.close,
                   "Stop the active session's Wine server and wait until the session ends")
        ->disable_flag_override();
    // At most one of the three; checked after parsing, as CLI11's own
    // exclusion lists print in no fixed order in the help.
    d.session->add_flag(name(option::paste_text), t.paste_text,
                        "Put the text read from standard input on the running panel's clipboard");
    d.session->add_flag(name(option::copy_text), t.copy_text, "Answer with the text on the running panel's clipboard");

    d.forget = app.add_subcommand(name(command::forget),
                                  "Take back the trust in a panel's digest and remove the panel's own Wine prefix");
    d.forget->add_option("SHA256", t.forget_sha256, "The panel's digest, as `inspect` reports it")->required();

    // Listed for the help text; requests for it are recognised before parsing.
    d.help = app.add_subcommand(name(command::help), "Print this help");
    // Words after it, such as a subcommand's name, are then left over instead of failing the
    // parse.
    d.help->allow_extras();
    return d;
}

// Only the global options whose value is the following argument. The unsandboxed flag must stay
// out: it has no value, so the scan below would skip the subcommand in its place. The match is
// exact, so the "name=value" form does not count either.
bool is_global_option(const std::string& argument) {
    for (std::string_view global : {option::state_root, option::runtime_root, option::runtime_manifest}) {
        if (argument == global) return true;
    }
    return false;
}

// "help", possibly followed by a subcommand name, in the subcommand position.
bool asks_for_help_subcommand(const std::vector<std::string>& arguments) {
    // With a state root option, "/x" and "help", index 0 matches, the extra step passes "/x", and
    // "help" is compared at index 2. An option left without its value runs off the end and gives
    // false, so the parser gets to reject it.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (is_global_option(argument)) {
            ++i;  // skip its value
            continue;
        }
        // The value is part of this same argument, so nothing further is skipped.
        if (argument.rfind("--", 0) == 0 && argument.find('=') != std::string::npos) continue;
        if (argument == option::allow_unsandboxed) continue;
        // The first argument that is not a global option decides. In "inspect help" that is
        // "inspect", so a panel file named "help" can still be inspected.
        return argument == command::help;
    }
    return false;
}

}  // namespace

// std::visit needs an overload for every alternative, so a new subcommand type does not compile
// until it has a name here.
std::string command_name(const Subcommand& subcommand) {
    struct Namer {
        std::string operator()(const InspectCommand&) const { return name(command::inspect); }
        std::string operator()(const DoctorCommand&) const { return name(command::doctor); }
        std::string operator()(const PrepareCommand&) const { return name(command::prepare); }
        std::string operator()(const LaunchCommand&) const { return name(command::launch); }
        std::string operator()(const VersionCommand&) const { return name(command::version); }
        std::string operator()(const SessionCommand&) const { return name(command::session); }
        std::string operator()(const ForgetCommand&) const { return name(command::forget); }
        std::string operator()(const SetupCommand&) const { return name(command::setup); }
    };
    return std::visit(Namer{}, subcommand);
}

ParseResult parse_command_line(const std::vector<std::string>& arguments) {
    try {
        // Before the parser, so that whatever follows the help word is never validated.
        if (asks_for_help_subcommand(arguments)) return {ParseOutcome::help, std::nullopt};
        // Declared before the definition, so it is destroyed after the options that point into it.
        Targets t;
        Definition d = build_definition(t);
        // CLI11 takes the arguments in reverse order.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        try {
            // Both help exceptions derive from ParseError, so their handlers must stand before the
            // general one; otherwise a request for help would be reported as an invalid command
            // line. Parsing consumes the vector, which is a copy, so the caller's arguments are
            // untouched.
            d.app->parse(reversed);
        } catch (const CLI::CallForHelp&) {
            return {ParseOutcome::help, std::nullopt};
        } catch (const CLI::CallForAllHelp&) {
            return {ParseOutcome::help, std::nullopt};
        } catch (const CLI::ParseError&) {
            return {ParseOutcome::invalid, std::nullopt};
        }
        if (d.help->parsed()) return {ParseOutcome::help, std::nullopt};

        Cli cli;
        // The count tells an option that was given from one left at its default; an override that
        // was not given stays unset in the result.
        if (d.state_root->count() > 0) cli.state_root = std::filesystem::path(t.state_root);
        if (d.runtime_root->count() > 0) cli.runtime_root = std::filesystem::path(t.runtime_root);
        if (d.runtime_manifest->count() > 0) cli.runtime_manifest = std::filesystem::path(t.runtime_manifest);
        cli.allow_unsandboxed = t.allow_unsandboxed;

        if (d.inspect->parsed()) {
            cli.subcommand = InspectCommand{t.inspect_path};
        } else if (d.doctor->parsed()) {
            cli.subcommand = DoctorCommand{};
        } else if (d.prepare->parsed()) {
            PrepareCommand prepare{t.prepare_path, std::nullopt, std::nullopt};
            if (d.prepare_progress_fd->count() > 0) prepare.progress_fd = t.prepare_progress_fd;
            if (d.trust->count() > 0) {
                // Arguments are raw bytes, so text that is not UTF-8 is refused before it goes
                // further. The digest's form is not checked at this point.
                if (!valid_utf8(t.trust)) return {ParseOutcome::invalid, std::nullopt};
                prepare.trust = t.trust;
            }
            cli.subcommand = std::move(prepare);
        } else if (d.setup->parsed()) {
            SetupCommand setup;
            if (d.setup_progress_fd->count() > 0) setup.progress_fd = t.setup_progress_fd;
            cli.subcommand = setup;
        } else if (d.launch->parsed()) {
            // The fields are filled by position, and several are bool, so reordering them in
            // LaunchCommand would still compile and silently swap their meanings.
            LaunchCommand launch{t.launch_path, t.wait, std::nullopt, t.allow_internet, t.warm};
            if (d.ready_fd->count() > 0) launch.ready_fd = t.ready_fd;
            cli.subcommand = std::move(launch);
        } else if (d.version->parsed()) {
            cli.subcommand = VersionCommand{};
        } else if (d.session->parsed()) {
            // Each flag adds 0 or 1: none gives 0 and is allowed, one gives 1, and close together
            // with paste gives 2 and is refused.
            if (int{t.close} + int{t.paste_text} + int{t.copy_text} > 1) return {ParseOutcome::invalid, std::nullopt};
            cli.subcommand = SessionCommand{t.close, t.paste_text, t.copy_text};
        } else if (d.forget->parsed()) {
            // The digest names a folder below the state root: nothing else gets that far.
            if (!valid_sha256(t.forget_sha256)) return {ParseOutcome::invalid, std::nullopt};
            cli.subcommand = ForgetCommand{t.forget_sha256};
        } else {
            // Reached when the parser accepted a subcommand that has no branch above, so one added
            // only to the definition is rejected rather than run as something else.
            return {ParseOutcome::invalid, std::nullopt};
        }
        return {ParseOutcome::parsed, std::move(cli)};
    } catch (...) {
        // Anything unexpected inside the parser is still only a rejected command line.
        return {ParseOutcome::invalid, std::nullopt};
    }
}

// Builds a definition of its own that never parses; the targets exist only because the options
// must be bound to something. The All mode expands every subcommand's options into the one text. A
// failure gives an empty string, which callers must expect.
std::string help_text() {
    try {
        Targets t;
        Definition d = build_definition(t);
        return d.app->help("", CLI::AppFormatMode::All);
    } catch (...) {
        return {};
    }
}

}  // namespace kst::ctl
