#include <gtest/gtest.h>

#include <cctype>

#include "kst/error.hpp"

namespace kst {
namespace {

TEST(ErrorCodes, EveryCodeRoundTripsThroughItsText) {
    for (int i = 0; i <= static_cast<int>(LauncherErrorCode::unsafe_prefix); ++i) {
        const auto code = static_cast<LauncherErrorCode>(i);
        ASSERT_FALSE(code_text(code).empty());
        EXPECT_EQ(launcher_error_code_from_text(code_text(code)), code);
    }
    for (int i = 0; i <= static_cast<int>(InspectionErrorCode::identity_mismatch); ++i) {
        const auto code = static_cast<InspectionErrorCode>(i);
        ASSERT_FALSE(code_text(code).empty());
        EXPECT_EQ(inspection_error_code_from_text(code_text(code)), code);
    }
    EXPECT_EQ(code_text(LauncherErrorCode::unsupported_host_architecture), "unsupported_host_architecture");
    EXPECT_EQ(code_text(InspectionErrorCode::missing_version_info), "missing_version_info");
}

TEST(ErrorCodes, NearMissesAreRefused) {
    for (const char* text : {"Unsupported_host_architecture", "unsupported-host-architecture", "UNSAFE_PREFIX",
                             "unsafe_prefix ", "", "core_failed"}) {
        EXPECT_FALSE(launcher_error_code_from_text(text)) << text;
    }
    for (const char* text : {"Invalid_Extension", "invalid-size", "identity_mismatch\n"}) {
        EXPECT_FALSE(inspection_error_code_from_text(text)) << text;
    }
}

TEST(ErrorCodes, UndeclaredValuesHaveNoText) {
    EXPECT_TRUE(code_text(static_cast<LauncherErrorCode>(99)).empty());
    EXPECT_TRUE(code_text(static_cast<InspectionErrorCode>(-1)).empty());
}

TEST(ErrorDisplay, IsTheMessageExactly) {
    const LauncherError error(LauncherErrorCode::state_io_failed, "Launcher state could not be read or written.");
    EXPECT_EQ(error.display(), "Launcher state could not be read or written.");

    const StageError stage(InspectionError(InspectionErrorCode::identity_mismatch, msg::identity_mismatch));
    EXPECT_EQ(stage.display(), "The selected executable is not recognized as an RTI Virtual Panel.");
    EXPECT_EQ(stage.code_text(), "identity_mismatch");

    const StageError launcher(LauncherError(LauncherErrorCode::stage_conflict, msg::stage_exists));
    EXPECT_EQ(launcher.code_text(), "stage_conflict");
    EXPECT_EQ(launcher.display(), msg::stage_exists);
}

// Messages are shown to people and written into responses as they stand, so
// none may carry a path, a colon or a number beyond the two product facts.
void expect_plain_sentence(std::string_view message) {
    SCOPED_TRACE(std::string(message));
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message.back(), '.');
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(message.front())));
    EXPECT_EQ(message.find('/'), std::string_view::npos);
    EXPECT_EQ(message.find(':'), std::string_view::npos);
    std::string stripped(message);
    for (std::string_view allowed : {"Version 1.0", "32-bit"}) {
        for (auto at = stripped.find(allowed); at != std::string::npos; at = stripped.find(allowed)) {
            stripped.erase(at, allowed.size());
        }
    }
    for (char c : stripped) EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(c)));
}

TEST(ErrorCatalogue, EveryMessageIsAPlainSentence) {
    for (const auto& entry : launcher_message_catalogue()) expect_plain_sentence(entry.message);
    for (const auto& entry : inspection_message_catalogue()) expect_plain_sentence(entry.message);
    for (const auto message : outcome_message_catalogue()) expect_plain_sentence(message);
}

TEST(ErrorCatalogue, CoversEveryCode) {
    std::vector<bool> launcher_seen(9), inspection_seen(10);
    for (const auto& entry : launcher_message_catalogue()) launcher_seen[static_cast<std::size_t>(entry.code)] = true;
    for (const auto& entry : inspection_message_catalogue()) {
        inspection_seen[static_cast<std::size_t>(entry.code)] = true;
    }
    for (bool seen : launcher_seen) EXPECT_TRUE(seen);
    for (bool seen : inspection_seen) EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace kst
