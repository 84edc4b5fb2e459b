// The service's words as the application uses them: every request the
// application can form is a command line the service's parser accepts as
// meant, and every failure of the core is answered with a code of the
// service that keeps its exit status.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kst/contract/service_request.hpp"
#include "kst/ctl/cli.hpp"
#include "kst/ctl/response.hpp"
#include "plain_sentence.hpp"

namespace kst::ctl {
namespace {

// Sends each request builder's output through the real parser, so a renamed option or a changed
// argument order on either side fails here. A case gives the arguments, the command name expected
// and a check of the parsed fields.
TEST(ServiceRequests, EveryBuiltRequestParsesAsTheCommandItNames) {
    // Capitals, spaces and a two-byte UTF-8 character: the path travels as one argument, so it
    // must come back byte for byte, with no quoting or splitting.
    const std::string path = "/home/u/Panels/Living Room \xc3\xa9.exe";
    // As long as a SHA-256 in hexadecimal, 64 digits, and made of a valid hex digit.
    const std::string digest(64, 'a');
    struct Case {
        const char* name;
        contract::ServiceArguments arguments;
        std::string_view command;
        // Runs only after parsing has succeeded. Its std::get throws if the variant holds another
        // command, which also fails the test. Several of these lambdas capture path and digest by
        // reference, so both are declared before the cases.
        std::function<void(const Subcommand&)> check;
    };
    const std::vector<Case> cases = {
        {"inspect", contract::inspect_request(path), contract::command::inspect,
         [&](const Subcommand& s) { EXPECT_EQ(std::get<InspectCommand>(s).path, path); }},
        {"doctor", contract::doctor_request(), contract::command::doctor,
         [](const Subcommand& s) { EXPECT_TRUE(std::holds_alternative<DoctorCommand>(s)); }},
        {"prepare", contract::prepare_request(path), contract::command::prepare,
         [&](const Subcommand& s) {
             EXPECT_EQ(std::get<PrepareCommand>(s).path, path);
             // With no digest given, trust has to stay unset rather than become an empty string,
             // so that confirming a digest remains a separate, explicit step.
             EXPECT_FALSE(std::get<PrepareCommand>(s).trust);
         }},
        {"prepare with trust", contract::prepare_request(path, digest), contract::command::prepare,
         [&](const Subcommand& s) { EXPECT_EQ(std::get<PrepareCommand>(s).trust, digest); }},
        {"prepare with a progress pipe", contract::prepare_request(path, digest, 4), contract::command::prepare,
         [&](const Subcommand& s) {
             EXPECT_EQ(std::get<PrepareCommand>(s).trust, digest);
             // The descriptor crosses the command line as text and must come back as the same
             // number, here 4, without displacing the digest passed beside it.
             EXPECT_EQ(std::get<PrepareCommand>(s).progress_fd, 4);
         }},
        {"setup", contract::setup_request(), contract::command::setup,
         [](const Subcommand& s) { EXPECT_FALSE(std::get<SetupCommand>(s).progress_fd); }},
        {"setup with a progress pipe", contract::setup_request(3), contract::command::setup,
         [](const Subcommand& s) { EXPECT_EQ(std::get<SetupCommand>(s).progress_fd, 3); }},
        {"launch", contract::launch_request(path), contract::command::launch,
         [&](const Subcommand& s) {
             const auto& launch = std::get<LaunchCommand>(s);
             EXPECT_EQ(launch.path, path);
             // launch_request has no parameter for waiting, yet the parsed command must have it
             // set, with or without a notice pipe.
             EXPECT_TRUE(launch.wait);
             EXPECT_FALSE(launch.ready_fd);
             // Internet access is off unless the builder's third argument asks for it; the case
             // below that passes true is the counterpart.
             EXPECT_FALSE(launch.allow_internet);
         }},
        {"launch with a notice pipe", contract::launch_request(path, 3), contract::command::launch,
         [](const Subcommand& s) {
             EXPECT_TRUE(std::get<LaunchCommand>(s).wait);
             EXPECT_EQ(std::get<LaunchCommand>(s).ready_fd, 3);
         }},
        {"launch with the internet", contract::launch_request(path, std::nullopt, true), contract::command::launch,
         [](const Subcommand& s) { EXPECT_TRUE(std::get<LaunchCommand>(s).allow_internet); }},
        {"version", contract::version_request(), contract::command::version,
         [](const Subcommand& s) { EXPECT_TRUE(std::holds_alternative<VersionCommand>(s)); }},
        {"session", contract::session_request(false), contract::command::session,
         [](const Subcommand& s) { EXPECT_FALSE(std::get<SessionCommand>(s).close); }},
        {"session close", contract::session_request(true), contract::command::session,
         [](const Subcommand& s) { EXPECT_TRUE(std::get<SessionCommand>(s).close); }},
        {"paste text", contract::paste_text_request(), contract::command::session,
         [](const Subcommand& s) {
             // Pasting, copying and closing all parse as the session command, so the name alone
             // cannot tell them apart; only these flags do.
             EXPECT_TRUE(std::get<SessionCommand>(s).paste_text);
             EXPECT_FALSE(std::get<SessionCommand>(s).copy_text);
         }},
        {"copy text", contract::copy_text_request(), contract::command::session,
         [](const Subcommand& s) { EXPECT_TRUE(std::get<SessionCommand>(s).copy_text); }},
        {"forget", contract::forget_request(digest), contract::command::forget,
         [&](const Subcommand& s) { EXPECT_EQ(std::get<ForgetCommand>(s).sha256, digest); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseResult parsed = parse_command_line(c.arguments);
        // Fatal, because the lines below dereference parsed.cli. It ends the whole test, so the
        // cases after a request that fails to parse are not tried.
        ASSERT_EQ(parsed.outcome, ParseOutcome::parsed);
        EXPECT_EQ(command_name(parsed.cli->subcommand), c.command);
        // No builder may add a global option by itself: a plain request leaves the sandbox
        // required and the state root unset.
        EXPECT_FALSE(parsed.cli->allow_unsandboxed);
        EXPECT_FALSE(parsed.cli->state_root);
        c.check(parsed.cli->subcommand);
    }
}

// The first three options each take the next argument as their value, while the last takes none:
// the word after it must still be read as the command, not swallowed as a value.
TEST(ServiceRequests, TheGlobalOptionsAreTheOnesTheParserKnows) {
    const std::vector<std::string> arguments = {
        std::string(contract::option::state_root),        "/s",
        std::string(contract::option::runtime_root),      "/r",
        std::string(contract::option::runtime_manifest),  "/m.json",
        std::string(contract::option::allow_unsandboxed), std::string(contract::command::doctor)};
    const ParseResult parsed = parse_command_line(arguments);
    ASSERT_EQ(parsed.outcome, ParseOutcome::parsed);
    EXPECT_EQ(parsed.cli->state_root, "/s");
    EXPECT_EQ(parsed.cli->runtime_root, "/r");
    EXPECT_EQ(parsed.cli->runtime_manifest, "/m.json");
    EXPECT_TRUE(parsed.cli->allow_unsandboxed);
    // Help has an outcome of its own, so a caller has to look at the outcome before it reads the
    // parsed command line.
    EXPECT_EQ(parse_command_line({std::string(contract::command::help)}).outcome, ParseOutcome::help);
}

// What the core's failures became before the codes had one table: the
// integrity failures of the runtime and the prefix end with 5, every other
// state failure with 4, every refusal of a file with 3.
TEST(ServiceCodesOfTheCore, EveryCoreCodeIsAServiceCodeWithItsExitStatus) {
    // Walking the catalogue means a newly added message is checked without touching this test.
    for (const LauncherMessage& entry : launcher_message_catalogue()) {
        const CliFailure failure = CliFailure::from(LauncherError(entry.code, entry.message));
        SCOPED_TRACE(failure.code);
        EXPECT_EQ(failure.code, code_text(entry.code));
        EXPECT_EQ(failure.message, entry.message);
        // Only these four codes end with 5. A new launcher code is expected to end with 4 until it
        // is listed here as well.
        const bool integrity = entry.code == LauncherErrorCode::invalid_runtime_manifest ||
                               entry.code == LauncherErrorCode::runtime_integrity_failed ||
                               entry.code == LauncherErrorCode::unsupported_host_architecture ||
                               entry.code == LauncherErrorCode::unsafe_prefix;
        EXPECT_EQ(failure.exit_status, integrity ? 5 : 4);
        // The text must also be found in the contract's own table, since that is how a reader of
        // the answer turns it back into a code.
        EXPECT_TRUE(contract::service_code_from_text(failure.code));
    }
    for (const InspectionMessage& entry : inspection_message_catalogue()) {
        // Wrapped in a StageError here, while the last check below passes an InspectionError
        // directly, so both ways into CliFailure::from are exercised.
        const CliFailure failure = CliFailure::from(StageError(InspectionError(entry.code, entry.message)));
        SCOPED_TRACE(failure.code);
        EXPECT_EQ(failure.code, code_text(entry.code));
        EXPECT_EQ(failure.exit_status, 3);
        EXPECT_TRUE(contract::service_code_from_text(failure.code));
    }
    // A value the core cannot name is still answered, with the generic code of its kind.
    EXPECT_EQ(CliFailure::from(LauncherError(static_cast<LauncherErrorCode>(99), "x")).code, "launcher_failed");
    // The cast to 99 is well defined, as a scoped enumeration has a fixed underlying type. Each
    // error kind has its own fallback, so the answer still tells a launcher failure from an
    // inspection failure.
    EXPECT_EQ(CliFailure::from(InspectionError(static_cast<InspectionErrorCode>(99), "x")).code, "inspection_failed");
}

TEST(ServiceSentences, EachAnswerCarriesItsSentencesCodeAndExitStatus) {
    for (const Sentence& sentence : sentence_catalogue) {
        SCOPED_TRACE(std::string(sentence.text));
        const auto& entry = contract::entry_of(sentence.code);
        // The exit status in the contract's table decides which kind of answer a sentence belongs
        // to; success sentences skip the failure checks through the continue below.
        if (entry.exit_status == exit_status::success) {
            const Response response = Response::success("c", sentence, nullptr);
            EXPECT_TRUE(response.ok);
            EXPECT_EQ(response.code, entry.text);
            EXPECT_EQ(response.message, sentence.text);
            continue;
        }
        const CliFailure failure = CliFailure::make(sentence);
        EXPECT_EQ(failure.code, entry.text);
        EXPECT_EQ(failure.message, sentence.text);
        EXPECT_EQ(failure.exit_status, entry.exit_status);
        // Built from the failure just checked, so the code must survive both steps: sentence to
        // failure, then failure to response.
        const Response response = Response::failure("c", failure);
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(response.code, entry.text);
    }
}

// Comparing the returned faults with an empty list, instead of testing for emptiness, makes a
// failing run print the faults themselves.
TEST(ServiceSentences, EverySentenceIsPlain) {
    for (const Sentence& sentence : sentence_catalogue) {
        SCOPED_TRACE(std::string(sentence.text));
        // The service also names the digest prepare asks the user to confirm.
        EXPECT_EQ(test::plain_sentence_faults(sentence.text, {"Version 1.0", "32-bit", "SHA-256"}),
                  std::vector<std::string>{});
    }
}

// Joins the two ends of the protocol: the service's writer and the contract's decoder must agree
// on the schema, the key names and the value types.
TEST(ServiceEnvelope, TheWrittenLineDecodesToWhatWasWritten) {
    const Response written = Response::failure(
        contract::command::launch, CliFailure::with_data(CliFailure::make(text::wait_required), Data{{"k", 1}}));
    const auto decoded = contract::decode_service_response(written.to_json());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (contract::ServiceResponse{std::string(contract::response_schema), "launch", false,
                                                   "wait_required", std::string(text::wait_required.text)}));
    // The comparison above covers the schema, command, success flag, code and message, so the
    // attached data is read from the raw JSON. A missing key would yield null here and fail the
    // comparison with 1.
    EXPECT_EQ(nlohmann::json::parse(written.to_json())[std::string(contract::envelope_key::data)]["k"], 1);
}

}  // namespace
}  // namespace kst::ctl
