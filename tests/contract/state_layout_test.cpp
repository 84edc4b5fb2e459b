// The state layout both programs share: every location below the state root,
// and the staged copy as the host and as the Windows programs in the prefix see it.

#include <gtest/gtest.h>

#include "kst/contract/state_layout.hpp"
#include "kst/staging.hpp"
#include "service_session.hpp"
#include "test_support.hpp"

namespace kst::contract {
namespace {

constexpr std::string_view valid_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(StateLayout, NamesEveryLocationBelowTheRoot) {
    const StateLayout layout("/s");
    const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
        {layout.root(), "/s"},
        {layout.trust_directory(), "/s/trust"},
        {layout.trust_store(), "/s/trust/trusted-panels.json"},
        {layout.state_directory(), "/s/state"},
        {layout.session_lock(), "/s/state/session.lock"},
        {layout.sandbox_home(), "/s/state/sandbox-home"},
        {layout.temporary_directory(), "/s/state/tmp"},
        {layout.runtime_verification_record(), "/s/state/runtime-verification"},
        {layout.prefixes(), "/s/prefixes"},
        {layout.pristine_prefix(), "/s/prefixes/pristine"},
        {layout.panel_prefix(valid_sha256), "/s/prefixes/" + std::string(valid_sha256)},
        {layout.shared_prefix_of_earlier_versions(), "/s/prefix"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(path, std::filesystem::path(expected));
    EXPECT_NE(layout.pristine_prefix(), layout.panel_prefix(valid_sha256));
    EXPECT_EQ(layout.private_directories(),
              (std::vector<std::filesystem::path>{"/s", "/s/trust", "/s/state", "/s/state/sandbox-home", "/s/state/tmp",
                                                  "/s/prefixes"}));
}

TEST(Panels, LiveInTheDriveOfTheirOwnPrefix) {
    EXPECT_EQ(StateLayout("/s").panels(valid_sha256),
              std::filesystem::path("/s/prefixes/" + std::string(valid_sha256) + "/drive_c/HarlunePanels"));
}

// Staging writes the copy where the layout says, and the Windows path names
// that same file on drive C of the prefix.
TEST(StateLayout, TheStagedCopyIsWhereBothViewsSayItIs) {
    test::TempDir dir;
    const StateLayout layout(dir.path());
    const std::string sha256(test::valid_panel_sha256);
    auto staged = stage_panel(test::data_file("panels/valid.exe"), layout.panels(sha256));
    ASSERT_TRUE(staged);
    ASSERT_EQ(staged->inspection.sha256, sha256);
    EXPECT_EQ(staged->staged_path, layout.staged_panel(sha256));
    EXPECT_EQ(layout.staged_panel_windows_path(sha256), "C:\\HarlunePanels\\" + sha256 + "\\panel.exe");

    EXPECT_EQ(StateLayout("relative/root").staged_panel_windows_path(valid_sha256),
              "C:\\HarlunePanels\\" + std::string(valid_sha256) + "\\panel.exe");
}

}  // namespace
}  // namespace kst::contract
