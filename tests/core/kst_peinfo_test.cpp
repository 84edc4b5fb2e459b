// The kst-peinfo support tool: what the reader saw, as JSON, for any file;
// and the same reader held against an independent one on Wine's PE files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace kst {
namespace {

using test::run_process;
using test::tool_path;

std::vector<nlohmann::json> peinfo(const std::vector<std::string>& files, int expected_exit = 0) {
    auto result = run_process(tool_path("kst-peinfo"), files);
    EXPECT_EQ(result.exit_status, expected_exit);
    std::vector<nlohmann::json> reports;
    std::size_t start = 0;
    while (start < result.out.size()) {
        const auto end = result.out.find('\n', start);
        reports.push_back(nlohmann::json::parse(result.out.substr(start, end - start)));
        start = end + 1;
    }
    EXPECT_EQ(reports.size(), files.size());
    return reports;
}

std::string panel(std::string_view name) { return test::data_file("panels/" + std::string(name)).string(); }

TEST(KstPeinfo, ReportsHeadersStringTablesAndBothVerdicts) {
    test::TempDir dir;
    test::write_file(dir / "text.exe", "plain text, not an image");
    const auto reports =
        peinfo({panel("two_tables_higher_matches.exe"), panel("win64.exe"), (dir / "text.exe").string()});
    ASSERT_EQ(reports.size(), 3u);

    const auto& two = reports[0];
    EXPECT_EQ(two["headers"], nlohmann::json::parse(R"({"format":"pe32","magic":"0x010B","machine":"0x014C",)"
                                                    R"("subsystem":2,"number_of_sections":10})"));
    ASSERT_EQ(two["string_tables"].size(), 2u);
    EXPECT_EQ(two["string_tables"][0]["language_key"], "040704B0");  // file order, as stored
    EXPECT_EQ(two["string_tables"][1]["language_key"], "040904B0");
    // Values exactly as decoded, the resource compiler's terminating NUL included.
    EXPECT_EQ(two["string_tables"][0]["strings"][0],
              nlohmann::json::parse(R"({"key":"CompanyName","value":"Remote Technologies GmbH\u0000"})"));
    EXPECT_EQ(two["image_verdict"]["code"], "panel_accepted");
    EXPECT_EQ(two["sha256"], "41c8fac1b8f2ef33087f8603eed830edc8881b5ce35738aba18d9804967a32f6");

    // A 64-bit image still shows its strings, which explains its refusal.
    const auto& wide = reports[1];
    EXPECT_EQ(wide["headers"]["format"], "pe32_plus");
    EXPECT_EQ(wide["headers"]["machine"], "0x8664");
    EXPECT_EQ(wide["string_tables"].size(), 1u);
    EXPECT_EQ(wide["verdict"]["code"], "unsupported_machine");

    const auto& text = reports[2];
    EXPECT_TRUE(text["headers"].is_null());
    EXPECT_TRUE(text["string_tables"].is_null());
    EXPECT_EQ(text["image_verdict"]["code"], "malformed_pe");
    EXPECT_EQ(text["verdict"]["code"], "invalid_size");  // the file-level checks come first
}

TEST(KstPeinfo, UnreadableFilesAreReportedNotFatal) {
    test::TempDir dir;
    const auto reports = peinfo({(dir / "absent.exe").string(), dir.path().string(), panel("valid.exe")}, 1);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0]["error"], "unreadable");
    EXPECT_EQ(reports[1]["error"], "unreadable");
    EXPECT_EQ(reports[2]["verdict"]["code"], "panel_accepted");
}

// Debian's Wine libraries are hundreds of real PE32 and PE32+ files from
// another toolchain. Skipped where they (or python3-pefile) are not installed.
TEST(KstPeinfo, AgreesWithPefileOnTheWineCorpus) {
    const std::filesystem::path python = "/usr/bin/python3";
    if (!std::filesystem::exists(python)) GTEST_SKIP() << "no /usr/bin/python3";
    const auto script = std::filesystem::path(KST_TEST_SUPPORT_DIR) / "wine_corpus_check.py";
    auto result = run_process(python, {script.string(), tool_path("kst-peinfo").string()});
    if (result.exit_status == 77) GTEST_SKIP() << result.out;
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    std::cout << result.out;
}

}  // namespace
}  // namespace kst
