// The state layout both programs share: every location below the state root,
// and the staged copy as the host and as the Windows programs in the prefix see it.

#include <gtest/gtest.h>

#include "kst/contract/state_layout.hpp"
#include "kst/staging.hpp"
#include "test_support.hpp"

namespace kst::contract {
namespace {

constexpr std::string_view valid_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(StateLayout, NamesEveryLocationBelowTheRoot) {
    const StateLayout layout("/s");
    const std::vector<std::pair<std::filesystem::path, const char*>> cases = {
        {layout.root(), "/s"},
        {layout.trust_directory(), "/s/trust"},
        {layout.trust_store(), "/s/trust/trusted-panels.json"},
        {layout.state_directory(), "/s/state"},
        {layout.session_lock(), "/s/state/session.lock"},
        {layout.sandbox_home(), "/s/state/sandbox-home"},
        {layout.temporary_directory(), "/s/state/tmp"},
        {layout.runtime_verification_record(), "/s/state/runtime-verification"},
        {layout.prefix(), "/s/prefix"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(path, std::filesystem::path(expected));
    EXPECT_EQ(layout.private_directories(),
              (std::vector<std::filesystem::path>{"/s", "/s/trust", "/s/state", "/s/state/sandbox-home", "/s/state/tmp",
                                                  "/s/prefix"}));
}

TEST(Panels, LiveInTheDriveOfThePrivatePrefix) {
    EXPECT_EQ(StateLayout("/s").panels(), std::filesystem::path("/s/prefix/drive_c/HarlunePanels"));
}

// Staging writes the copy where the layout says, and the Windows path names
// that same file on drive C of the prefix.
TEST(StateLayout, TheStagedCopyIsWhereBothViewsSayItIs) {
    test::TempDir dir;
    const StateLayout layout(dir.path());
    auto staged = stage_panel(test::data_file("panels/valid.exe"), layout.panels());
    ASSERT_TRUE(staged);
    const std::string& sha256 = staged->inspection.sha256;
    EXPECT_EQ(staged->staged_path, layout.staged_panel(sha256));
    EXPECT_EQ(layout.staged_panel_windows_path(sha256), "C:\\HarlunePanels\\" + sha256 + "\\panel.exe");

    EXPECT_EQ(StateLayout("relative/root").staged_panel_windows_path(valid_sha256),
              "C:\\HarlunePanels\\" + std::string(valid_sha256) + "\\panel.exe");
}

}  // namespace
}  // namespace kst::contract
