// The committed test panels (real images from a Windows cross-compiler) and
// the results the identity policy must give for each of them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kst/file_util.hpp"
#include "kst/identity_policy.hpp"
#include "kst/inspection.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

std::filesystem::path panel(std::string_view name) { return test::data_file("panels/" + std::string(name)); }

TEST(InspectionPanels, AcceptedPanelsGiveTheirFullInspection) {
    struct Case {
        const char* name;
        std::uint64_t size;
        const char* sha256;
    };
    // Sizes and digests are written out, so replacing a panel file means updating its row here;
    // valid.exe is also spelled out in the JSON test below.
    for (const Case& c : {Case{"valid.exe", 82432, "5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81"},
                          Case{"two_tables_higher_matches.exe", 82944,
                               "41c8fac1b8f2ef33087f8603eed830edc8881b5ce35738aba18d9804967a32f6"}}) {
        SCOPED_TRACE(c.name);
        auto inspected = read_and_inspect_panel(panel(c.name));
        ASSERT_TRUE(inspected) << inspected.error().message();
        const PanelInspection& inspection = inspected->inspection;
        EXPECT_EQ(inspection.display_name, c.name);
        EXPECT_EQ(inspection.size_bytes, c.size);
        EXPECT_EQ(inspection.sha256, c.sha256);
        EXPECT_EQ(inspection.architecture, PanelArchitecture::i386);
        EXPECT_EQ(inspection.subsystem, "windows_gui");
        EXPECT_EQ(inspection.version, test::test_panel_version());
        EXPECT_EQ(inspection.policy_version, "rti-virtual-panel-v1");

        // The bytes handed back are exactly the file's, and the digest is the
        // one the safe file primitives compute for the same file.
        EXPECT_EQ(std::string(inspected->bytes.begin(), inspected->bytes.end()), test::read_file(panel(c.name)));
        auto digest = digest_file(panel(c.name));
        ASSERT_TRUE(digest);
        EXPECT_EQ(digest->sha256, inspection.sha256);

        // The three entry points must agree on every field that the equality covers: path with
        // bytes returned, path alone, and bytes alone.
        auto plain = inspect_panel(panel(c.name));
        ASSERT_TRUE(plain);
        EXPECT_EQ(*plain, inspection);
        // Bytes carry no file name, so the caller supplies the display name; another name here
        // would break the comparison below.
        auto from_bytes = inspect_accepted_bytes(c.name, inspected->bytes);
        ASSERT_TRUE(from_bytes);
        EXPECT_EQ(*from_bytes, inspection);
    }
}

TEST(InspectionPanels, RefusedPanelsGiveTheirErrors) {
    struct Case {
        const char* name;
        InspectionErrorCode code;
        std::string_view message;
    };
    // Each panel is refused for a different reason, and the comparison takes in the message as
    // well as the code.
    for (const Case& c :
         {Case{"console.exe", InspectionErrorCode::unsupported_subsystem, msg::unsupported_subsystem},
          Case{"win64.exe", InspectionErrorCode::unsupported_machine, msg::unsupported_machine},
          Case{"no_version_resource.exe", InspectionErrorCode::missing_version_info, msg::missing_version_info}}) {
        SCOPED_TRACE(c.name);
        auto inspected = inspect_panel(panel(c.name));
        ASSERT_FALSE(inspected);
        EXPECT_EQ(inspected.error(), InspectionError(c.code, c.message));
    }
}

TEST(InspectionPanels, JsonFormWritesEveryKeyInDeclarationOrderAndReadsBack) {
    auto inspection = inspect_panel(panel("valid.exe"));
    ASSERT_TRUE(inspection);
    // Compares the text and not the parsed value, since two JSON objects with their keys in
    // another order could still compare equal.
    EXPECT_EQ(to_json(*inspection).dump(),
              R"({"display_name":"valid.exe","size_bytes":82432,)"
              R"("sha256":"5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81",)"
              R"("architecture":"i386","subsystem":"windows_gui","version":{"company_name":"Remote Technologies Inc.",)"
              R"("file_description":"RTI Remote Emulator","internal_name":"pcemu","original_filename":"pcemu.exe",)"
              R"("product_name":"RTI Virtual Panel","product_version":"1.2.3","file_version":"1.2.3.4"},)"
              R"("policy_version":"rti-virtual-panel-v1"})");
    // Converting to plain nlohmann::json sorts the keys by name, so reading back is shown not to
    // depend on the order they were written in.
    auto back = inspection_from_json(nlohmann::json(to_json(*inspection)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *inspection);
}

// The x86-64 twin of the valid panel, which only the test build of the
// service accepts. The acceptance lasts for the rest of the process, so it
// is switched on in a child process of its own.
TEST(InspectionPanels, TheX64TwinIsAcceptedOnlyOnceTestPanelsAreAccepted) {
    auto record = inspection_from_json(nlohmann::json(to_json(*inspect_panel(panel("valid.exe")))));
    ASSERT_TRUE(record);
    nlohmann::json twin_record = to_json(*record);
    // The record read back without trouble a moment ago and only this field differs, so the
    // refusal below is down to the architecture.
    twin_record["architecture"] = "x86_64";
    EXPECT_FALSE(accepts_x64_test_panels());
    EXPECT_FALSE(inspection_from_json(twin_record));

    // Runs in the child process, where a failed gtest expectation would not reach the parent.
    // Everything is therefore folded into one bool, which becomes the exit status.
    const auto accepted_as_valid_panel_twin = [&] {
        accept_x64_test_panels();
        const auto twin = inspect_panel(panel("win64.exe"));
        const auto valid = inspect_panel(panel("valid.exe"));
        // Serialises the twin only if its inspection succeeded; otherwise there is no value to
        // read.
        const auto back = twin ? inspection_from_json(nlohmann::json(to_json(*twin))) : std::nullopt;
        // The order matters: twin, valid and back are each tested before they are dereferenced.
        // The chain also requires that the i386 panel is still accepted as i386, and that the
        // hand-edited record refused earlier is now read.
        return twin && valid && twin->architecture == PanelArchitecture::x86_64 && twin->version == valid->version &&
               twin->size_bytes == 82944 &&
               twin->sha256 == "6ffe7fa9e374e21a071bd7a47dce35538d057d5832eaf161c2e59dd38c181c84" &&
               valid->architecture == PanelArchitecture::i386 && back && *back == *twin &&
               to_json(*twin)["architecture"] == "x86_64" && inspection_from_json(twin_record);
    };
    // Exit status 0 stands for every condition holding. Because std::exit ends the child, the
    // parent goes on with x64 panels still refused, which later tests in the same process may rely
    // on.
    EXPECT_EXIT(std::exit(accepted_as_valid_panel_twin() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kst
