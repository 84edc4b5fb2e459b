// The service as a process: exact output bytes, exit status, silent stderr.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace kst {
namespace {

using test::kstctl_path;
using test::run_process;

// The command is "parse" even when the arguments name a real subcommand, because the failure comes
// before any command runs. The newline stands outside the raw strings so that it is a real line
// break.
const std::string invalid_arguments_line =
    R"({"schema":"harlune.kestrune.v1","command":"parse","ok":false,"code":"invalid_arguments",)"
    R"("message":"The command arguments are invalid. Run kstctl --help for usage.","data":null})"
    "\n";

// The comparison is byte for byte, so key order, spacing and the version number are part of the
// contract; a new product version has to be entered here too.
TEST(KstctlProcess, VersionPrintsTheExactDocument) {
    auto result = run_process(kstctl_path(), {"version"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out,
              R"({"schema":"harlune.kestrune.v1","command":"version","ok":true,"code":"version_reported",)"
              R"("message":"Product version reported.","data":{"product":"Kestrune","schema":"harlune.kestrune.v1",)"
              R"("version":"1.0.1"}})"
              "\n");
    EXPECT_EQ(result.err, "");
}

TEST(KstctlProcess, RejectedCommandLinesPrintTheParseFailure) {
    // Covers no command at all, unknown commands and options, missing or surplus arguments, an
    // option given to a command that does not take it, a value on a flag, and session actions that
    // exclude each other. The bytes FF FE are not UTF-8; the fixed expected line also proves that
    // rejected arguments are not echoed.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"inspect"},
        {"launch", "panel.exe"},
        {"prepare"},
        {"version", "--unknown"},
        {"--state-root"},
        {"doctor", "extra"},
        {"version", "--wait"},
        {"launch", "--wait=yes", "panel.exe"},
        {"prepare", "panel.exe", "--trust", std::string("\xff\xfe", 2)},
        {"--bogus", "version"},
        {"-V"},
        {"--version"},
        {"session", "--close", "--copy-text"},
        {"session", "--paste-text", "--copy-text"},
    };
    for (const auto& arguments : cases) {
        // Brackets keep argument borders visible in a failure message, also for arguments that are
        // empty or contain spaces.
        std::string joined;
        for (const auto& a : arguments) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        auto result = run_process(kstctl_path(), arguments);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, invalid_arguments_line);
        EXPECT_EQ(result.err, "");
    }
}

// Text to paste is read whole from standard input and checked before any
// panel is looked for: more than 64 KiB, or bytes that are not UTF-8, are
// refused as a usage error.
TEST(KstctlProcess, PasteRefusesTextThatIsTooLongOrNotUtf8) {
    test::TempDir state;
    // The first input is 65537 bytes, one over the limit, and otherwise plain ASCII; the second is
    // short and fails on its last two bytes. Each therefore has a single reason to be refused.
    for (const std::string& input : {std::string(64 * 1024 + 1, 'a'), std::string("address \xff\xfe")}) {
        test::ProcessOptions options;
        options.input = input;
        const auto result =
            run_process(kstctl_path(), {"--state-root", state.path().string(), "session", "--paste-text"}, options);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(nlohmann::json::parse(result.out)["code"], "invalid_arguments");
        EXPECT_EQ(result.err, "");
    }
}

TEST(KstctlProcess, EveryHelpRequestPrintsTheSameTopLevelHelp) {
    auto reference = run_process(kstctl_path(), {"--help"});
    // The other requests are compared with this output, so the test stops here if it cannot be
    // had.
    ASSERT_EQ(reference.exit_status, 0);
    EXPECT_NE(reference.out.find("kstctl"), std::string::npos);
    // Each phrase is searched for as one unbroken run, so a help line wrapped in the middle of it
    // fails the test.
    for (const char* text : {"--state-root", "--runtime-root", "--runtime-manifest", "PATH",
                             "Override the launcher's state folder (default ~/.local/share/Kestrune)",
                             "Inspect a candidate without executing or modifying it",
                             "Verify runtime, state, and prefix readiness without launching a panel",
                             "Trust an inspected digest, initialize the prefix, and stage exact bytes",
                             "Launch one already trusted panel and supervise it through exit",
                             "Print the product and JSON contract versions"}) {
        EXPECT_NE(reference.out.find(text), std::string::npos) << text;
    }
    // Help is plain text, not the JSON document that commands print.
    EXPECT_EQ(reference.out.find("\"schema\""), std::string::npos);

    // A help request wins over a missing argument: "inspect" alone exits with 2, but "inspect
    // --help" exits with 0. Asking about one subcommand still prints the general help.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"-h"},
                                               {"help"},
                                               {"help", "inspect"},
                                               {"inspect", "--help"},
                                               {"launch", "-h"},
                                               {"--state-root", "/x", "--help"}}) {
        auto result = run_process(kstctl_path(), arguments);
        EXPECT_EQ(result.exit_status, 0) << arguments.front();
        EXPECT_EQ(result.out, reference.out) << arguments.front();
        EXPECT_EQ(result.err, "");
    }
}

TEST(KstctlProcess, GlobalOptionsWorkBeforeAndAfterTheSubcommand) {
    // Without HOME only an explicit state root lets doctor get past resolution,
    // so the response's code tells whether the option was taken.
    auto environment = test::current_environment();
    // Removed from a copy of the environment, so the test process keeps its own HOME.
    environment.erase("HOME");
    test::ProcessOptions options;
    options.environment = environment;
    auto before = run_process(kstctl_path(), {"--state-root", "/nonexistent/state", "doctor"}, options);
    auto after = run_process(kstctl_path(), {"doctor", "--state-root", "/nonexistent/state"}, options);
    auto without = run_process(kstctl_path(), {"doctor"}, options);
    EXPECT_EQ(before.out, after.out);
    EXPECT_EQ(before.exit_status, after.exit_status);
    // The run without the option must fail on HOME, or the next check would prove nothing. That
    // one looks at the first run alone, which is enough because both placements were found to
    // print the same output.
    EXPECT_EQ(nlohmann::json::parse(without.out)["message"], "The current user home directory could not be resolved.");
    EXPECT_NE(nlohmann::json::parse(before.out)["message"], "The current user home directory could not be resolved.");
    EXPECT_EQ(without.exit_status, 4);
    // The joined text is empty only if all three runs left stderr silent.
    EXPECT_EQ(before.err + after.err + without.err, "");
}

}  // namespace
}  // namespace kst
