#pragma once

// The codes of the service's answers, as both sides of the process boundary
// know them: the service writes the text into its one JSON line and ends with
// the code's exit status; the application reads the text back into the code
// and branches on that. One table holds all three, so a code can neither lose
// its text nor change its exit status in one program only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kst::contract {

// Exit statuses of the service, one per kind of outcome.
namespace exit_status {
inline constexpr std::uint8_t success = 0;
inline constexpr std::uint8_t usage = 2;      // the command line was refused
inline constexpr std::uint8_t panel = 3;      // the file is not an acceptable, trusted panel
inline constexpr std::uint8_t state = 4;      // the launcher's own state misbehaved
inline constexpr std::uint8_t integrity = 5;  // the runtime or the host cannot run panels safely
inline constexpr std::uint8_t session = 6;    // the panel session could not run or end as asked
}  // namespace exit_status

enum class ServiceCode {
    // Outcomes.
    version_reported,
    doctor_complete,
    panel_accepted,
    panel_prepared,
    panel_closed,
    panel_exited,
    session_idle,
    session_active,
    session_closed,
    panel_forgotten,
    panel_text_pasted,
    panel_text_copied,
    warm_session_ended,
    panel_clipboard_empty,
    setup_complete,
    // The command line.
    invalid_arguments,
    wait_required,
    ready_fd_invalid,
    progress_fd_invalid,
    // The panel file, including every refusal of the core's inspection.
    trust_required,
    inspection_failed,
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
    // Launcher state, including the core's state failures.
    state_failed,
    launcher_failed,
    unsafe_state_path,
    state_io_failed,
    invalid_trust_store,
    stage_conflict,
    stage_verification_failed,
    // The runtime and the host.
    invalid_runtime_manifest,
    runtime_integrity_failed,
    unsupported_host_architecture,
    unsafe_prefix,
    sandbox_unavailable,
    no_32bit_support,
    // The panel session.
    launch_failed,
    panel_already_running,
    panel_exit_failed,
    display_unavailable,
    session_not_closed,
    panel_clipboard_unreachable,
    // A run stopped on request before it finished (setup's Cancel).
    stopped_on_request,
};

struct ServiceCodeEntry {
    ServiceCode code;
    std::string_view text;
    std::uint8_t exit_status;
};

// In the order of the enumeration, so that a code finds its entry by value.
inline constexpr std::array service_codes{
    ServiceCodeEntry{ServiceCode::version_reported, "version_reported", exit_status::success},
    ServiceCodeEntry{ServiceCode::doctor_complete, "doctor_complete", exit_status::success},
    ServiceCodeEntry{ServiceCode::panel_accepted, "panel_accepted", exit_status::success},
    ServiceCodeEntry{ServiceCode::panel_prepared, "panel_prepared", exit_status::success},
    ServiceCodeEntry{ServiceCode::panel_closed, "panel_closed", exit_status::success},
    ServiceCodeEntry{ServiceCode::panel_exited, "panel_exited", exit_status::success},
    ServiceCodeEntry{ServiceCode::session_idle, "session_idle", exit_status::success},
    ServiceCodeEntry{ServiceCode::session_active, "session_active", exit_status::success},
    ServiceCodeEntry{ServiceCode::session_closed, "session_closed", exit_status::success},
    ServiceCodeEntry{ServiceCode::panel_forgotten, "panel_forgotten", exit_status::success},
    ServiceCodeEntry{ServiceCode::panel_text_pasted, "panel_text_pasted", exit_status::success},
    ServiceCodeEntry{ServiceCode::panel_text_copied, "panel_text_copied", exit_status::success},
    ServiceCodeEntry{ServiceCode::warm_session_ended, "warm_session_ended", exit_status::success},
    ServiceCodeEntry{ServiceCode::panel_clipboard_empty, "panel_clipboard_empty", exit_status::success},
    ServiceCodeEntry{ServiceCode::setup_complete, "setup_complete", exit_status::success},
    ServiceCodeEntry{ServiceCode::invalid_arguments, "invalid_arguments", exit_status::usage},
    ServiceCodeEntry{ServiceCode::wait_required, "wait_required", exit_status::usage},
    ServiceCodeEntry{ServiceCode::ready_fd_invalid, "ready_fd_invalid", exit_status::usage},
    ServiceCodeEntry{ServiceCode::progress_fd_invalid, "progress_fd_invalid", exit_status::usage},
    ServiceCodeEntry{ServiceCode::trust_required, "trust_required", exit_status::panel},
    ServiceCodeEntry{ServiceCode::inspection_failed, "inspection_failed", exit_status::panel},
    ServiceCodeEntry{ServiceCode::invalid_extension, "invalid_extension", exit_status::panel},
    ServiceCodeEntry{ServiceCode::invalid_file_type, "invalid_file_type", exit_status::panel},
    ServiceCodeEntry{ServiceCode::invalid_size, "invalid_size", exit_status::panel},
    ServiceCodeEntry{ServiceCode::read_failed, "read_failed", exit_status::panel},
    ServiceCodeEntry{ServiceCode::source_changed, "source_changed", exit_status::panel},
    ServiceCodeEntry{ServiceCode::malformed_pe, "malformed_pe", exit_status::panel},
    ServiceCodeEntry{ServiceCode::unsupported_machine, "unsupported_machine", exit_status::panel},
    ServiceCodeEntry{ServiceCode::unsupported_subsystem, "unsupported_subsystem", exit_status::panel},
    ServiceCodeEntry{ServiceCode::missing_version_info, "missing_version_info", exit_status::panel},
    ServiceCodeEntry{ServiceCode::identity_mismatch, "identity_mismatch", exit_status::panel},
    ServiceCodeEntry{ServiceCode::state_failed, "state_failed", exit_status::state},
    ServiceCodeEntry{ServiceCode::launcher_failed, "launcher_failed", exit_status::state},
    ServiceCodeEntry{ServiceCode::unsafe_state_path, "unsafe_state_path", exit_status::state},
    ServiceCodeEntry{ServiceCode::state_io_failed, "state_io_failed", exit_status::state},
    ServiceCodeEntry{ServiceCode::invalid_trust_store, "invalid_trust_store", exit_status::state},
    ServiceCodeEntry{ServiceCode::stage_conflict, "stage_conflict", exit_status::state},
    ServiceCodeEntry{ServiceCode::stage_verification_failed, "stage_verification_failed", exit_status::state},
    ServiceCodeEntry{ServiceCode::invalid_runtime_manifest, "invalid_runtime_manifest", exit_status::integrity},
    ServiceCodeEntry{ServiceCode::runtime_integrity_failed, "runtime_integrity_failed", exit_status::integrity},
    ServiceCodeEntry{ServiceCode::unsupported_host_architecture, "unsupported_host_architecture",
                     exit_status::integrity},
    ServiceCodeEntry{ServiceCode::unsafe_prefix, "unsafe_prefix", exit_status::integrity},
    ServiceCodeEntry{ServiceCode::sandbox_unavailable, "sandbox_unavailable", exit_status::integrity},
    ServiceCodeEntry{ServiceCode::no_32bit_support, "no_32bit_support", exit_status::integrity},
    ServiceCodeEntry{ServiceCode::launch_failed, "launch_failed", exit_status::session},
    ServiceCodeEntry{ServiceCode::panel_already_running, "panel_already_running", exit_status::session},
    ServiceCodeEntry{ServiceCode::panel_exit_failed, "panel_exit_failed", exit_status::session},
    ServiceCodeEntry{ServiceCode::display_unavailable, "display_unavailable", exit_status::session},
    ServiceCodeEntry{ServiceCode::session_not_closed, "session_not_closed", exit_status::session},
    ServiceCodeEntry{ServiceCode::panel_clipboard_unreachable, "panel_clipboard_unreachable", exit_status::session},
    ServiceCodeEntry{ServiceCode::stopped_on_request, "stopped_on_request", exit_status::session},
};

namespace detail {
constexpr bool table_follows_enumeration() {
    for (std::size_t i = 0; i < service_codes.size(); ++i) {
        if (static_cast<std::size_t>(service_codes[i].code) != i) return false;
    }
    return static_cast<std::size_t>(ServiceCode::stopped_on_request) + 1 == service_codes.size();
}
static_assert(table_follows_enumeration(), "every code has one entry, in the order of the enumeration");
}  // namespace detail

// The entry of a declared code; a value outside the enumeration gets the
// entry of launcher_failed, the service's answer for a failure it cannot name.
constexpr const ServiceCodeEntry& entry_of(ServiceCode code) {
    const auto index = static_cast<std::size_t>(code);
    return index < service_codes.size() ? service_codes[index]
                                        : service_codes[static_cast<std::size_t>(ServiceCode::launcher_failed)];
}

constexpr std::string_view code_text(ServiceCode code) { return entry_of(code).text; }
constexpr std::uint8_t exit_status_of(ServiceCode code) { return entry_of(code).exit_status; }

// Exact texts only: no case folding, no hyphen/underscore leniency. A text
// that is no code of the service (a newer service's, or a stranger's) is none.
constexpr std::optional<ServiceCode> service_code_from_text(std::string_view text) {
    for (const ServiceCodeEntry& entry : service_codes) {
        if (entry.text == text) return entry.code;
    }
    return std::nullopt;
}

}  // namespace kst::contract
