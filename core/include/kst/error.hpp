/*
 * Pairs each failure sentence with its code at compile time and turns the pair into an error value
 * at run time. A constant in `msg` holds a code and a view of its words; converting it to a
 * CodedError copies the words into a string that the error owns, so the value can travel up
 * through results by itself. StageError then wraps either kind of CodedError in a variant, and
 * callers ask it which side failed. The catalogue constants are immutable, so they can be used in
 * any order.
 */
#pragma once

// The catalogue of core failures: stable codes that programs branch on and the
// fixed sentences people read. Every sentence of the core lives here once.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kst {

// A code names a family of failures, not one cause: six sentences share stage_verification_failed,
// so a caller that branches on the code alone cannot tell a digest mismatch from a staged file
// that is still writable.
enum class LauncherErrorCode {
    unsafe_state_path,
    state_io_failed,
    invalid_trust_store,
    stage_conflict,
    stage_verification_failed,
    invalid_runtime_manifest,
    runtime_integrity_failed,
    unsupported_host_architecture,
    unsafe_prefix,
};

// Kept apart from LauncherErrorCode as a scoped enum of its own, so the compiler refuses an
// inspection code where a launcher code is expected, and StageError can tell the two kinds apart
// by type.
enum class InspectionErrorCode {
    invalid_extension,
    invalid_file_type,
    invalid_size,
    read_failed,
    source_changed,
    malformed_pe,
    unsupported_machine,
    unsupported_subsystem,
    missing_version_info,
    identity_mismatch,
};

// Code texts; an empty view means the value is not a declared code.
std::string_view code_text(LauncherErrorCode code);
// CodedError::code_text reaches this pair by overload resolution on its code type, so an enum used
// with that template needs an overload here.
std::string_view code_text(InspectionErrorCode code);

// Exact texts only: no case folding, no hyphen/underscore leniency.
std::optional<LauncherErrorCode> launcher_error_code_from_text(std::string_view text);
// The two readers need separate names because they take the same parameter, and C++ does not
// overload on the return type alone. A text that matches no code gives an empty optional.
std::optional<InspectionErrorCode> inspection_error_code_from_text(std::string_view text);

// A sentence of the catalogue and the code of every failure that says it: a
// failure is made from the pair, so its words and its code never drift apart.
template <class Code>
struct CodedMessage {
    Code code;
    // A view, not a copy: the constants below point at string literals, which live as long as the
    // program. A sentence built from a temporary string would be left dangling.
    std::string_view message;

    // The words alone, for whatever only shows them.
    constexpr operator std::string_view() const { return message; }  // NOLINT(google-explicit-constructor)
    // Compares the words and ignores the code. C++20 also tries the operands swapped, so the plain
    // text may stand on either side of the comparison.
    friend constexpr bool operator==(const CodedMessage& sentence, std::string_view words) {
        return sentence.message == words;
    }
};
using LauncherMessage = CodedMessage<LauncherErrorCode>;
using InspectionMessage = CodedMessage<InspectionErrorCode>;

namespace msg {
// unsafe_state_path
inline constexpr LauncherMessage state_file_unsafe{LauncherErrorCode::unsafe_state_path,
                                                   "A launcher state file is linked or has the wrong file type."};
inline constexpr LauncherMessage state_directory_unsafe{
    LauncherErrorCode::unsafe_state_path, "A launcher state directory is linked or has the wrong file type."};
inline constexpr LauncherMessage trust_store_path_unsafe{LauncherErrorCode::unsafe_state_path,
                                                         "The trust store path is linked or has the wrong file type."};
// Shares the code of the linked-path failures although it concerns a missing parent, so only the
// words tell the two apart.
inline constexpr LauncherMessage trust_store_no_parent{LauncherErrorCode::unsafe_state_path,
                                                       "The trust store location has no private parent directory."};
// state_io_failed
inline constexpr LauncherMessage state_io{LauncherErrorCode::state_io_failed,
                                          "Launcher state could not be read or written."};
// A change to a local file counts as an I/O failure here, whereas a change to the selected
// executable has a code of its own, source_changed.
inline constexpr LauncherMessage file_changed{LauncherErrorCode::state_io_failed,
                                              "A local file changed while it was being verified."};
// Reported as state_io_failed, unlike trust_too_large below, which blames the trust store itself
// and carries invalid_trust_store.
inline constexpr LauncherMessage file_too_large{LauncherErrorCode::state_io_failed,
                                                "A local file is too large to verify safely."};
inline constexpr LauncherMessage trust_temp_failed{LauncherErrorCode::state_io_failed,
                                                   "A temporary trust store could not be created safely."};
// invalid_trust_store
inline constexpr LauncherMessage trust_schema{LauncherErrorCode::invalid_trust_store,
                                              "The local trust store uses an unsupported schema version."};
inline constexpr LauncherMessage trust_duplicate{LauncherErrorCode::invalid_trust_store,
                                                 "The local trust store contains a duplicate digest."};
inline constexpr LauncherMessage trust_invalid_record{LauncherErrorCode::invalid_trust_store,
                                                      "The local trust store contains an invalid digest decision."};
inline constexpr LauncherMessage trust_too_large{LauncherErrorCode::invalid_trust_store,
                                                 "The local trust store is unexpectedly large."};
inline constexpr LauncherMessage trust_not_json{LauncherErrorCode::invalid_trust_store,
                                                "The local trust store is not valid JSON."};
// The one sentence of this group about writing the store rather than about what was read from it;
// callers still see invalid_trust_store.
inline constexpr LauncherMessage trust_not_serializable{LauncherErrorCode::invalid_trust_store,
                                                        "The local trust store could not be serialized."};
// stage_conflict
inline constexpr LauncherMessage stage_exists{
    LauncherErrorCode::stage_conflict, "A staged panel could not be created without replacing existing content."};
// Not the opposite of stage_writable: this one means the file could not be written while staging,
// that one refuses a staged file that can still be written.
inline constexpr LauncherMessage stage_not_writable{LauncherErrorCode::stage_conflict,
                                                    "A staged panel file was not available for writing."};
// stage_verification_failed
inline constexpr LauncherMessage stage_post_copy{LauncherErrorCode::stage_verification_failed,
                                                 "The staged panel did not pass its post-copy identity check."};
inline constexpr LauncherMessage stage_digest_mismatch{
    LauncherErrorCode::stage_verification_failed, "The staged panel digest does not match the trusted source bytes."};
// Faults the digest to compare against, while stage_digest_mismatch means that the comparison
// itself failed.
inline constexpr LauncherMessage stage_trusted_digest_invalid{LauncherErrorCode::stage_verification_failed,
                                                              "The trusted staged-panel digest is invalid."};
inline constexpr LauncherMessage stage_writable{LauncherErrorCode::stage_verification_failed,
                                                "The staged panel is writable and cannot be launched safely."};
inline constexpr LauncherMessage stage_policy{LauncherErrorCode::stage_verification_failed,
                                              "The staged panel no longer passes the RTI identity policy."};
inline constexpr LauncherMessage stage_not_trusted{LauncherErrorCode::stage_verification_failed,
                                                   "The staged panel no longer matches the trusted digest."};
// runtime and prefix
inline constexpr LauncherMessage runtime_manifest_invalid{
    LauncherErrorCode::invalid_runtime_manifest, "The managed Wine release manifest is invalid or unsupported."};
inline constexpr LauncherMessage runtime_integrity{LauncherErrorCode::runtime_integrity_failed,
                                                   "The managed Wine runtime does not match its release manifest."};
inline constexpr LauncherMessage runtime_host{
    LauncherErrorCode::unsupported_host_architecture,
    "The managed Wine provider does not support this computer's architecture."};
inline constexpr LauncherMessage prefix_unsafe{LauncherErrorCode::unsafe_prefix,
                                               "The launcher-owned Wine prefix exposes an unexpected host path."};

// inspection
inline constexpr InspectionMessage invalid_extension{InspectionErrorCode::invalid_extension,
                                                     "Select an RTI Virtual Panel file with an .exe extension."};
inline constexpr InspectionMessage invalid_file_type{
    InspectionErrorCode::invalid_file_type, "Select a regular executable file rather than a link, folder, or device."};
// The words give no numbers. The bounds are smallest_panel_size (65536) and largest_panel_size
// (268435456) in panel_inspection.hpp, so moving them leaves this sentence valid.
inline constexpr InspectionMessage invalid_size{InspectionErrorCode::invalid_size,
                                                "The selected executable falls outside the supported size range."};
// First of five sentences under read_failed; they differ in the step that failed, which only the
// message reveals.
inline constexpr InspectionMessage read_not_inspected{InspectionErrorCode::read_failed,
                                                      "The selected executable could not be inspected."};
inline constexpr InspectionMessage read_not_opened{InspectionErrorCode::read_failed,
                                                   "The selected executable could not be opened safely."};
inline constexpr InspectionMessage read_metadata{InspectionErrorCode::read_failed,
                                                 "The selected executable metadata could not be read."};
inline constexpr InspectionMessage read_incomplete{InspectionErrorCode::read_failed,
                                                   "The selected executable could not be read completely."};
inline constexpr InspectionMessage read_metadata_verify{InspectionErrorCode::read_failed,
                                                        "The selected executable metadata could not be verified."};
inline constexpr InspectionMessage changed_before{InspectionErrorCode::source_changed,
                                                  "The selected executable changed before inspection could begin."};
inline constexpr InspectionMessage changed_during{InspectionErrorCode::source_changed,
                                                  "The selected executable changed while it was being inspected."};
inline constexpr InspectionMessage malformed_pe{InspectionErrorCode::malformed_pe,
                                                "The selected file is not a valid Windows PE executable."};
// Speaks of 32-bit panels only, and stays the same when accept_x64_test_panels has widened the
// policy.
inline constexpr InspectionMessage unsupported_machine{
    InspectionErrorCode::unsupported_machine, "Version 1.0 supports only 32-bit Intel RTI Virtual Panel executables."};
inline constexpr InspectionMessage unsupported_subsystem{InspectionErrorCode::unsupported_subsystem,
                                                         "The selected executable is not a Windows GUI application."};
inline constexpr InspectionMessage missing_version_info{
    InspectionErrorCode::missing_version_info, "The selected executable does not contain readable publisher metadata."};
inline constexpr InspectionMessage identity_mismatch{
    InspectionErrorCode::identity_mismatch, "The selected executable is not recognized as an RTI Virtual Panel."};
// source_changed, as the bridge's trust operation reports it
inline constexpr InspectionMessage changed_before_trust{InspectionErrorCode::source_changed,
                                                        "The selected panel changed before trust could be recorded."};

// outcomes
inline constexpr std::string_view panel_accepted = "The executable matches the RTI Virtual Panel identity policy.";
// Outcomes are not failures, so they are bare views without a code, and a bare view does not
// convert to a CodedError.
inline constexpr std::string_view panel_trusted = "The exact panel digest is now trusted on this computer.";

// Every message of the catalogue above, so that tests can hold each sentence
// to the catalogue's rules.
inline constexpr std::array launcher_messages{
    state_file_unsafe,
    state_directory_unsafe,
    trust_store_path_unsafe,
    trust_store_no_parent,
    state_io,
    file_changed,
    file_too_large,
    trust_temp_failed,
    trust_schema,
    trust_duplicate,
    trust_invalid_record,
    trust_too_large,
    trust_not_json,
    trust_not_serializable,
    stage_exists,
    stage_not_writable,
    stage_post_copy,
    stage_digest_mismatch,
    stage_trusted_digest_invalid,
    stage_writable,
    stage_policy,
    stage_not_trusted,
    runtime_manifest_invalid,
    runtime_integrity,
    runtime_host,
    prefix_unsafe,
};
// The element type and the length, 16, are deduced from the list, so a launcher sentence put here
// by mistake does not compile. Nothing deduces completeness: a new constant has to be added by
// hand, or checks that walk the catalogue pass over it.
inline constexpr std::array inspection_messages{
    invalid_extension,     invalid_file_type,    invalid_size,      read_not_inspected,
    read_not_opened,       read_metadata,        read_incomplete,   read_metadata_verify,
    changed_before,        changed_during,       malformed_pe,      unsupported_machine,
    unsupported_subsystem, missing_version_info, identity_mismatch, changed_before_trust,
};
inline constexpr std::array outcome_messages{panel_accepted, panel_trusted};
}  // namespace msg

// The catalogues of sentences, for tests (msg::launcher_messages and the like).
std::span<const LauncherMessage> launcher_message_catalogue();
std::span<const InspectionMessage> inspection_message_catalogue();
// The elements are plain views because outcomes have no code. A span carries its own length, so a
// caller can loop over it without knowing how many sentences there are.
std::span<const std::string_view> outcome_message_catalogue();

// A failure value: a code that programs branch on and its fixed sentence.
// One class for both kinds of code, so that they cannot drift apart.
template <class Code>
class CodedError {
public:
    // Copies the words, so the caller's buffer may go away afterwards. The pairing is taken as
    // given: nothing checks that the message belongs to the code, which is why the catalogue
    // constructor below is the surer way in.
    CodedError(Code code, std::string_view message) : message_(message), code_(code) {}
    // Implicit, so a function that returns a LauncherError can simply return msg::state_io, which
    // yields state_io_failed with its sentence. An InspectionMessage does not convert to a
    // LauncherError, because the code types differ.
    CodedError(const CodedMessage<Code>& sentence)  // NOLINT(google-explicit-constructor)
        : CodedError(sentence.code, sentence.message) {}
    static CodedError make(Code code, std::string_view message) { return {code, message}; }

    Code code() const { return code_; }
    // Refers to the string inside this error, so the reference must not outlive it; copy the text
    // when the error is a temporary.
    const std::string& message() const { return message_; }
    // What a person sees: the message, with nothing around it.
    const std::string& display() const { return message_; }
    // The kst:: is needed: inside the class the plain name finds this member, which takes no
    // argument, and hides the free functions. A qualified name is looked up where the template is
    // defined, so an overload for a new code type must be declared above this class.
    std::string_view code_text() const { return kst::code_text(code_); }

    // Both message and code must match. stage_exists and stage_not_writable share a code yet make
    // unequal errors; compare code() to test for the kind alone.
    friend bool operator==(const CodedError&, const CodedError&) = default;

private:
    std::string message_;
    Code code_;
};

using LauncherError = CodedError<LauncherErrorCode>;
using InspectionError = CodedError<InspectionErrorCode>;

// Staging fails either because the bytes are no longer an acceptable panel or
// because launcher state misbehaved; it adds no text of its own.
class StageError {
public:
    // Implicit, so either kind of error can be returned directly where a StageError is expected. A
    // bare msg constant cannot, since that would chain two user-defined conversions; build the
    // InspectionError or LauncherError first.
    StageError(InspectionError error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
    StageError(LauncherError error) : error_(std::move(error)) {}    // NOLINT(google-explicit-constructor)

    const std::variant<InspectionError, LauncherError>& error() const { return error_; }
    // Points into this object, or is null when the variant holds the launcher kind. Check for null
    // before use, and do not keep the pointer after the StageError is gone or reassigned.
    const InspectionError* inspection() const { return std::get_if<InspectionError>(&error_); }
    const LauncherError* launcher() const { return std::get_if<LauncherError>(&error_); }

    const std::string& display() const;
    std::string_view code_text() const;

    // Variants compare the held alternative first, so an inspection failure never equals a
    // launcher failure, whatever their words.
    friend bool operator==(const StageError&, const StageError&) = default;

private:
    // Neither alternative has a default constructor, so a StageError cannot be made without a
    // failure to hold.
    std::variant<InspectionError, LauncherError> error_;
};

}  // namespace kst
