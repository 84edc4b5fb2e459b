// The service's codes as both programs read them: each text and exit status is
// fixed for good, since scripts and the application branch on them.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kst/contract/service_code.hpp"

namespace kst::contract {
namespace {

// Pins the service's code table to a second copy written by hand, with each code's value, text and
// exit status. The first test looks up each entry of the copy in both directions and gathers the
// texts in a set, then walks the real table and requires each text to be in that set. Equal sizes,
// distinct texts and the second walk together show that neither table has an entry the other
// lacks. The remaining tests cover the edges: texts that only resemble a code, and a value beyond
// the enumeration.
struct Expected {
    ServiceCode code;
    std::string_view text;
    // Many codes share a status, as trust_required and read_failed share 3, so the status gives
    // the kind of outcome and only the text tells which one.
    std::uint8_t exit_status;
};

// The contract, written out independently of the table it checks.
const Expected contract_codes[] = {
    {ServiceCode::version_reported, "version_reported", 0},
    {ServiceCode::doctor_complete, "doctor_complete", 0},
    {ServiceCode::panel_accepted, "panel_accepted", 0},
    {ServiceCode::panel_prepared, "panel_prepared", 0},
    {ServiceCode::panel_closed, "panel_closed", 0},
    {ServiceCode::panel_exited, "panel_exited", 0},
    {ServiceCode::session_idle, "session_idle", 0},
    {ServiceCode::session_active, "session_active", 0},
    {ServiceCode::session_closed, "session_closed", 0},
    {ServiceCode::panel_forgotten, "panel_forgotten", 0},
    {ServiceCode::panel_text_pasted, "panel_text_pasted", 0},
    {ServiceCode::panel_text_copied, "panel_text_copied", 0},
    {ServiceCode::warm_session_ended, "warm_session_ended", 0},
    {ServiceCode::panel_clipboard_empty, "panel_clipboard_empty", 0},
    {ServiceCode::setup_complete, "setup_complete", 0},
    {ServiceCode::invalid_arguments, "invalid_arguments", 2},
    {ServiceCode::wait_required, "wait_required", 2},
    {ServiceCode::ready_fd_invalid, "ready_fd_invalid", 2},
    {ServiceCode::progress_fd_invalid, "progress_fd_invalid", 2},
    {ServiceCode::trust_required, "trust_required", 3},
    {ServiceCode::inspection_failed, "inspection_failed", 3},
    {ServiceCode::invalid_extension, "invalid_extension", 3},
    {ServiceCode::invalid_file_type, "invalid_file_type", 3},
    {ServiceCode::invalid_size, "invalid_size", 3},
    {ServiceCode::read_failed, "read_failed", 3},
    {ServiceCode::source_changed, "source_changed", 3},
    {ServiceCode::malformed_pe, "malformed_pe", 3},
    {ServiceCode::unsupported_machine, "unsupported_machine", 3},
    {ServiceCode::unsupported_subsystem, "unsupported_subsystem", 3},
    {ServiceCode::missing_version_info, "missing_version_info", 3},
    {ServiceCode::identity_mismatch, "identity_mismatch", 3},
    {ServiceCode::state_failed, "state_failed", 4},
    {ServiceCode::launcher_failed, "launcher_failed", 4},
    {ServiceCode::unsafe_state_path, "unsafe_state_path", 4},
    {ServiceCode::state_io_failed, "state_io_failed", 4},
    {ServiceCode::invalid_trust_store, "invalid_trust_store", 4},
    {ServiceCode::stage_conflict, "stage_conflict", 4},
    {ServiceCode::stage_verification_failed, "stage_verification_failed", 4},
    {ServiceCode::invalid_runtime_manifest, "invalid_runtime_manifest", 5},
    {ServiceCode::runtime_integrity_failed, "runtime_integrity_failed", 5},
    {ServiceCode::unsupported_host_architecture, "unsupported_host_architecture", 5},
    {ServiceCode::unsafe_prefix, "unsafe_prefix", 5},
    {ServiceCode::sandbox_unavailable, "sandbox_unavailable", 5},
    {ServiceCode::no_32bit_support, "no_32bit_support", 5},
    {ServiceCode::launch_failed, "launch_failed", 6},
    {ServiceCode::panel_already_running, "panel_already_running", 6},
    {ServiceCode::panel_exit_failed, "panel_exit_failed", 6},
    {ServiceCode::display_unavailable, "display_unavailable", 6},
    {ServiceCode::session_not_closed, "session_not_closed", 6},
    {ServiceCode::panel_clipboard_unreachable, "panel_clipboard_unreachable", 6},
    {ServiceCode::stopped_on_request, "stopped_on_request", 6},
};

TEST(ServiceCodes, EveryCodeRoundTripsThroughItsTextAndKeepsItsExitStatus) {
    // A code added to the service's table but not to the copy above stops the test here, before
    // the entries are compared.
    ASSERT_EQ(std::size(contract_codes), service_codes.size());
    std::set<std::string_view> texts;
    for (const Expected& expected : contract_codes) {
        SCOPED_TRACE(std::string(expected.text));
        EXPECT_EQ(code_text(expected.code), expected.text);
        // An empty optional compares unequal to a value, so a text that is not found fails the
        // check without being dereferenced.
        EXPECT_EQ(service_code_from_text(expected.text), expected.code);
        EXPECT_EQ(exit_status_of(expected.code), expected.exit_status);
        // insert() reports false in second when the set already holds the text, which is how a
        // text used twice is caught.
        EXPECT_TRUE(texts.insert(code_text(expected.code)).second) << "two codes share a text";
    }
    // The table holds nothing the contract does not: every entry is one of the above.
    for (const ServiceCodeEntry& entry : service_codes) {
        // This lookup needs the set filled by the loop above, so the two loops cannot change
        // places.
        EXPECT_EQ(texts.count(entry.text), 1U) << entry.text;
        EXPECT_EQ(service_code_from_text(entry.text), entry.code) << entry.text;
    }
}

// Matching is exact: letter case, a hyphen for an underscore, a trailing space or a line feed each
// make the text unknown. The last two texts are well formed but belong to no entry of the table.
TEST(ServiceCodes, UnknownAndNearMissTextsAreNoCode) {
    for (const char* text : {"", "Panel_closed", "panel-closed", "PANEL_CLOSED", "panel_closed ", "panel_closed\n",
                             "runtime_ready", "launcher_unavailable"}) {
        EXPECT_FALSE(service_code_from_text(text)) << text;
    }
}

TEST(ServiceCodes, AValueOutsideTheEnumerationReadsAsAnUnnamedFailure) {
    // This relies on enumerators that count up from 0 without gaps, one for each entry: with N
    // entries the last value is N - 1, and N names no code.
    const auto stray = static_cast<ServiceCode>(service_codes.size());
    // The fallback text is also that of a real code, so reading it back gives
    // ServiceCode::launcher_failed and not the stray value.
    EXPECT_EQ(code_text(stray), "launcher_failed");
    EXPECT_EQ(exit_status_of(stray), exit_status::state);
}

}  // namespace
}  // namespace kst::contract
