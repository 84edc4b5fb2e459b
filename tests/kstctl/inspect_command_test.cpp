// "kstctl inspect" as a process: the exact document for each test panel.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kst {
namespace {

using test::kstctl_path;
using test::run_process;

std::string panel(std::string_view name) { return test::data_file("panels/" + std::string(name)).string(); }

// Ends right after "data":, so each user appends the data object and then the brace and newline
// that close the document.
const std::string accepted_prefix =
    R"({"schema":"harlune.kestrune.v1","command":"inspect","ok":true,"code":"panel_accepted",)"
    R"("message":"The executable matches the RTI Virtual Panel identity policy.","data":)";

// The test panels share their version details, so only name, size and digest are filled in. Keys
// are in alphabetical order at both levels, as the command prints them. The name is inserted
// without escaping.
std::string accepted_data(std::string_view name, std::uint64_t size, std::string_view sha256) {
    return R"({"architecture":"i386","display_name":")" + std::string(name) +
           R"(","policy_version":"rti-virtual-panel-v1","sha256":")" + std::string(sha256) + R"(","size_bytes":)" +
           std::to_string(size) +
           R"(,"subsystem":"windows_gui","version":{"company_name":"Remote Technologies Inc.",)"
           R"("file_description":"RTI Remote Emulator","file_version":"1.2.3.4","internal_name":"pcemu",)"
           R"("original_filename":"pcemu.exe","product_name":"RTI Virtual Panel","product_version":"1.2.3"}})";
}

std::string refusal(std::string_view code, std::string_view message) {
    return R"({"schema":"harlune.kestrune.v1","command":"inspect","ok":false,"code":")" + std::string(code) +
           R"(","message":")" + std::string(message) + R"(","data":null})" + "\n";
}

// Sizes and digests are written out, not computed from the files, so the command is checked
// against independent values. A test panel that is rebuilt with other bytes needs new numbers
// here.
TEST(InspectCommand, AcceptedPanelsPrintTheirSortedInspection) {
    const std::string valid =
        accepted_prefix +
        accepted_data("valid.exe", 82432, "5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81") + "}\n";
    const std::string two_tables = accepted_prefix +
                                   accepted_data("two_tables_higher_matches.exe", 82944,
                                                 "41c8fac1b8f2ef33087f8603eed830edc8881b5ce35738aba18d9804967a32f6") +
                                   "}\n";
    // Global options are ignored by inspect, even when they name unusable places.
    for (const auto& [arguments, expected] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"inspect", panel("valid.exe")}, valid},
             {{"--state-root", "/dev/null/nowhere", "inspect", panel("valid.exe"), "--runtime-root", "/nonexistent"},
              valid},
             {{"inspect", panel("two_tables_higher_matches.exe")}, two_tables}}) {
        // The second case puts global options on both sides of the subcommand and must still print
        // the same bytes as the plain call.
        auto result = run_process(kstctl_path(), arguments);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
    }
}

TEST(InspectCommand, RefusedCandidatesExitWithThree) {
    test::TempDir dir;
    // The file exists and can be read, so the refusal is about its extension. The absent file
    // below has the right extension and fails on reading instead.
    test::write_file(dir / "notes.txt", "not a panel");
    // Each candidate fails a different check, and the code and message name that check.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {panel("console.exe"),
         refusal("unsupported_subsystem", "The selected executable is not a Windows GUI application.")},
        {panel("win64.exe"),
         refusal("unsupported_machine", "Version 1.0 supports only 32-bit Intel RTI Virtual Panel executables.")},
        {panel("no_version_resource.exe"),
         refusal("missing_version_info", "The selected executable does not contain readable publisher metadata.")},
        {(dir / "notes.txt").string(),
         refusal("invalid_extension", "Select an RTI Virtual Panel file with an .exe extension.")},
        {(dir / "absent.exe").string(), refusal("read_failed", "The selected executable could not be inspected.")},
    };
    for (const auto& [path, expected] : cases) {
        // Names the candidate in a failure message, since the cases share the same assertions.
        SCOPED_TRACE(path);
        auto result = run_process(kstctl_path(), {"inspect", path});
        // Status 3 means the command line was fine and the candidate was refused; a faulty command
        // line exits with 2.
        EXPECT_EQ(result.exit_status, 3);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
    }
}

}  // namespace
}  // namespace kst
