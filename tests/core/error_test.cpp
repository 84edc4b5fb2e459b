/*
 * Holds the error codes, their texts and their messages to a fixed contract. Two tables pair each
 * launcher and inspection code with its text; the tests walk them to check conversion in both
 * directions and to compare them with the message catalogues. Further tests refuse texts that are
 * nearly right, check that StageError passes on the code and message of whichever error it wraps,
 * and apply the plain sentence rules to every catalogue message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "kst/error.hpp"
#include "plain_sentence.hpp"

namespace kst {
namespace {

// The codes as programs read them: the service writes these texts into its
// answers and the application branches on them, so each is fixed for good.
// The lists are the contract; the catalogue test below holds the catalogue to
// them in both directions.
const std::pair<LauncherErrorCode, std::string_view> launcher_codes[] = {
    {LauncherErrorCode::unsafe_state_path, "unsafe_state_path"},
    {LauncherErrorCode::state_io_failed, "state_io_failed"},
    {LauncherErrorCode::invalid_trust_store, "invalid_trust_store"},
    {LauncherErrorCode::stage_conflict, "stage_conflict"},
    {LauncherErrorCode::stage_verification_failed, "stage_verification_failed"},
    {LauncherErrorCode::invalid_runtime_manifest, "invalid_runtime_manifest"},
    {LauncherErrorCode::runtime_integrity_failed, "runtime_integrity_failed"},
    {LauncherErrorCode::unsupported_host_architecture, "unsupported_host_architecture"},
    {LauncherErrorCode::unsafe_prefix, "unsafe_prefix"},
};
// A new code needs a row here and a sentence in the catalogue. A row without a sentence fails
// CoversEveryCode, and so does a sentence whose code has no row.
const std::pair<InspectionErrorCode, std::string_view> inspection_codes[] = {
    {InspectionErrorCode::invalid_extension, "invalid_extension"},
    {InspectionErrorCode::invalid_file_type, "invalid_file_type"},
    {InspectionErrorCode::invalid_size, "invalid_size"},
    {InspectionErrorCode::read_failed, "read_failed"},
    {InspectionErrorCode::source_changed, "source_changed"},
    {InspectionErrorCode::malformed_pe, "malformed_pe"},
    {InspectionErrorCode::unsupported_machine, "unsupported_machine"},
    {InspectionErrorCode::unsupported_subsystem, "unsupported_subsystem"},
    {InspectionErrorCode::missing_version_info, "missing_version_info"},
    {InspectionErrorCode::identity_mismatch, "identity_mismatch"},
};

// Taking the array by reference lets the compiler deduce its length, so one function serves both
// tables. The table and the code must belong to the same enum.
template <class Code, std::size_t N>
bool in_contract(const std::pair<Code, std::string_view> (&codes)[N], Code code) {
    return std::any_of(std::begin(codes), std::end(codes), [&](const auto& entry) { return entry.first == code; });
}

TEST(ErrorCodes, EveryCodeRoundTripsThroughItsText) {
    // Each row is checked both ways, from code to text and back, so two codes that shared a text
    // would fail on the way back.
    for (const auto& [code, text] : launcher_codes) {
        EXPECT_EQ(code_text(code), text);
        EXPECT_EQ(launcher_error_code_from_text(text), code) << text;
        // The two families never share a text, so a reader knows which one it has.
        EXPECT_FALSE(inspection_error_code_from_text(text)) << text;
    }
    for (const auto& [code, text] : inspection_codes) {
        EXPECT_EQ(code_text(code), text);
        EXPECT_EQ(inspection_error_code_from_text(text), code) << text;
        EXPECT_FALSE(launcher_error_code_from_text(text)) << text;
    }
}

TEST(ErrorCodes, NearMissesAreRefused) {
    // Lookup is exact: no case folding, no trimming and no exchange of hyphen and underscore. The
    // empty text and a well-formed word outside the table are refused too.
    for (const char* text : {"Unsupported_host_architecture", "unsupported-host-architecture", "UNSAFE_PREFIX",
                             "unsafe_prefix ", "", "core_failed"}) {
        EXPECT_FALSE(launcher_error_code_from_text(text)) << text;
    }
    for (const char* text : {"Invalid_Extension", "invalid-size", "identity_mismatch\n"}) {
        EXPECT_FALSE(inspection_error_code_from_text(text)) << text;
    }
}

TEST(ErrorCodes, UndeclaredValuesHaveNoText) {
    // A scoped enum has a fixed underlying type, so a value without an enumerator can be cast and
    // passed. The answer must be an empty text, not that of some other code.
    EXPECT_TRUE(code_text(static_cast<LauncherErrorCode>(99)).empty());
    EXPECT_TRUE(code_text(static_cast<InspectionErrorCode>(-1)).empty());
}

TEST(ErrorDisplay, IsTheMessageExactly) {
    const LauncherError error(LauncherErrorCode::state_io_failed, "Launcher state could not be read or written.");
    EXPECT_EQ(error.display(), "Launcher state could not be read or written.");

    // StageError can hold an error of either family. The expected sentence is written out here, so
    // a change to this message's wording fails the test, while the launcher case below compares
    // with the constant.
    const StageError stage(InspectionError(InspectionErrorCode::identity_mismatch, msg::identity_mismatch));
    EXPECT_EQ(stage.display(), "The selected executable is not recognized as an RTI Virtual Panel.");
    EXPECT_EQ(stage.code_text(), "identity_mismatch");

    const StageError launcher(LauncherError(LauncherErrorCode::stage_conflict, msg::stage_exists));
    EXPECT_EQ(launcher.code_text(), "stage_conflict");
    EXPECT_EQ(launcher.display(), msg::stage_exists);
}

// Messages are shown to people and written into responses as they stand
// (plain_sentence.hpp has the rules).
void expect_plain_sentence(std::string_view message) {
    // Adds the message to any failure below, which is needed because the caller runs many messages
    // through this one line.
    SCOPED_TRACE(std::string(message));
    // Comparing with an empty list, and not just testing for emptiness, makes a failure print the
    // faults that were found.
    EXPECT_EQ(test::plain_sentence_faults(message), std::vector<std::string>{});
}

TEST(ErrorCatalogue, EveryMessageIsAPlainSentence) {
    for (const auto& entry : launcher_message_catalogue()) expect_plain_sentence(entry.message);
    for (const auto& entry : inspection_message_catalogue()) expect_plain_sentence(entry.message);
    // Outcome messages carry no code, so the entries are the sentences themselves and
    // CoversEveryCode has nothing to match them with.
    for (const auto message : outcome_message_catalogue()) expect_plain_sentence(message);
}

TEST(ErrorCatalogue, CoversEveryCode) {
    // Every code of the contract has a sentence, and every sentence belongs
    // to a code of the contract.
    for (const auto& [code, text] : launcher_codes) {
        // begin and end come from separate calls, so the catalogue must hand out the same storage
        // each time; a fresh copy per call would mix iterators of two containers. One match is
        // enough, so a code may have several sentences.
        EXPECT_TRUE(std::any_of(launcher_message_catalogue().begin(), launcher_message_catalogue().end(),
                                [&](const auto& entry) { return entry.code == code; }))
            << text;
    }
    for (const auto& [code, text] : inspection_codes) {
        EXPECT_TRUE(std::any_of(inspection_message_catalogue().begin(), inspection_message_catalogue().end(),
                                [&](const auto& entry) { return entry.code == code; }))
            << text;
    }
    // The reverse direction: a catalogue entry whose code is absent from the table fails here,
    // which the loops above would not notice.
    for (const auto& entry : launcher_message_catalogue()) EXPECT_TRUE(in_contract(launcher_codes, entry.code));
    for (const auto& entry : inspection_message_catalogue()) EXPECT_TRUE(in_contract(inspection_codes, entry.code));
}

}  // namespace
}  // namespace kst
