#pragma once

// The catalogue of core failures: stable codes that programs branch on and the
// fixed sentences people read. Every sentence of the core lives here once.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kst {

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
std::string_view code_text(InspectionErrorCode code);

// Exact texts only: no case folding, no hyphen/underscore leniency.
std::optional<LauncherErrorCode> launcher_error_code_from_text(std::string_view text);
std::optional<InspectionErrorCode> inspection_error_code_from_text(std::string_view text);

namespace msg {
// unsafe_state_path
inline constexpr std::string_view state_file_unsafe = "A launcher state file is linked or has the wrong file type.";
inline constexpr std::string_view state_directory_unsafe =
    "A launcher state directory is linked or has the wrong file type.";
inline constexpr std::string_view trust_store_path_unsafe =
    "The trust store path is linked or has the wrong file type.";
inline constexpr std::string_view trust_store_no_parent = "The trust store location has no private parent directory.";
// state_io_failed
inline constexpr std::string_view state_io = "Launcher state could not be read or written.";
inline constexpr std::string_view file_changed = "A local file changed while it was being verified.";
inline constexpr std::string_view file_too_large = "A local file is too large to verify safely.";
inline constexpr std::string_view trust_temp_failed = "A temporary trust store could not be created safely.";
// invalid_trust_store
inline constexpr std::string_view trust_schema = "The local trust store uses an unsupported schema version.";
inline constexpr std::string_view trust_duplicate = "The local trust store contains a duplicate digest.";
inline constexpr std::string_view trust_invalid_record = "The local trust store contains an invalid digest decision.";
inline constexpr std::string_view trust_too_large = "The local trust store is unexpectedly large.";
inline constexpr std::string_view trust_not_json = "The local trust store is not valid JSON.";
inline constexpr std::string_view trust_not_serializable = "The local trust store could not be serialized.";
// stage_conflict
inline constexpr std::string_view stage_exists =
    "A staged panel could not be created without replacing existing content.";
inline constexpr std::string_view stage_not_writable = "A staged panel file was not available for writing.";
// stage_verification_failed
inline constexpr std::string_view stage_post_copy = "The staged panel did not pass its post-copy identity check.";
inline constexpr std::string_view stage_digest_mismatch =
    "The staged panel digest does not match the trusted source bytes.";
inline constexpr std::string_view stage_trusted_digest_invalid = "The trusted staged-panel digest is invalid.";
inline constexpr std::string_view stage_writable = "The staged panel is writable and cannot be launched safely.";
inline constexpr std::string_view stage_policy = "The staged panel no longer passes the RTI identity policy.";
inline constexpr std::string_view stage_not_trusted = "The staged panel no longer matches the trusted digest.";
// runtime and prefix
inline constexpr std::string_view runtime_manifest_invalid =
    "The managed Wine release manifest is invalid or unsupported.";
inline constexpr std::string_view runtime_integrity = "The managed Wine runtime does not match its release manifest.";
inline constexpr std::string_view runtime_host =
    "The managed Wine provider does not support this computer's architecture.";
inline constexpr std::string_view prefix_unsafe = "The launcher-owned Wine prefix exposes an unexpected host path.";

// inspection
inline constexpr std::string_view invalid_extension = "Select an RTI Virtual Panel file with an .exe extension.";
inline constexpr std::string_view invalid_file_type =
    "Select a regular executable file rather than a link, folder, or device.";
inline constexpr std::string_view invalid_size = "The selected executable falls outside the supported size range.";
inline constexpr std::string_view read_not_inspected = "The selected executable could not be inspected.";
inline constexpr std::string_view read_not_opened = "The selected executable could not be opened safely.";
inline constexpr std::string_view read_metadata = "The selected executable metadata could not be read.";
inline constexpr std::string_view read_incomplete = "The selected executable could not be read completely.";
inline constexpr std::string_view read_metadata_verify = "The selected executable metadata could not be verified.";
inline constexpr std::string_view changed_before = "The selected executable changed before inspection could begin.";
inline constexpr std::string_view changed_during = "The selected executable changed while it was being inspected.";
inline constexpr std::string_view malformed_pe = "The selected file is not a valid Windows PE executable.";
inline constexpr std::string_view unsupported_machine =
    "Version 1.0 supports only 32-bit Intel RTI Virtual Panel executables.";
inline constexpr std::string_view unsupported_subsystem = "The selected executable is not a Windows GUI application.";
inline constexpr std::string_view missing_version_info =
    "The selected executable does not contain readable publisher metadata.";
inline constexpr std::string_view identity_mismatch =
    "The selected executable is not recognized as an RTI Virtual Panel.";
// source_changed, as the bridge's trust operation reports it
inline constexpr std::string_view changed_before_trust = "The selected panel changed before trust could be recorded.";

// outcomes
inline constexpr std::string_view panel_accepted = "The executable matches the RTI Virtual Panel identity policy.";
inline constexpr std::string_view panel_trusted = "The exact panel digest is now trusted on this computer.";
}  // namespace msg

// Every message of the catalogue, paired with the code it belongs to (the
// outcomes, which have none, alone); lets tests hold each sentence to the
// catalogue's rules.
struct LauncherMessage {
    LauncherErrorCode code;
    std::string_view message;
};
struct InspectionMessage {
    InspectionErrorCode code;
    std::string_view message;
};
const std::array<LauncherMessage, 26>& launcher_message_catalogue();
const std::array<InspectionMessage, 16>& inspection_message_catalogue();
const std::array<std::string_view, 2>& outcome_message_catalogue();

// A failure value: a code that programs branch on and its fixed sentence.
// One class for both kinds of code, so that they cannot drift apart.
template <class Code>
class CodedError {
public:
    CodedError(Code code, std::string_view message) : message_(message), code_(code) {}
    static CodedError make(Code code, std::string_view message) { return {code, message}; }

    Code code() const { return code_; }
    const std::string& message() const { return message_; }
    // What a person sees: the message, with nothing around it.
    const std::string& display() const { return message_; }
    std::string_view code_text() const { return kst::code_text(code_); }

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
    StageError(InspectionError error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
    StageError(LauncherError error) : error_(std::move(error)) {}    // NOLINT(google-explicit-constructor)

    const std::variant<InspectionError, LauncherError>& error() const { return error_; }
    const InspectionError* inspection() const { return std::get_if<InspectionError>(&error_); }
    const LauncherError* launcher() const { return std::get_if<LauncherError>(&error_); }

    const std::string& display() const;
    std::string_view code_text() const;

    friend bool operator==(const StageError&, const StageError&) = default;

private:
    std::variant<InspectionError, LauncherError> error_;
};

}  // namespace kst
