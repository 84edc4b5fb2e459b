#pragma once

// The one document every service run prints, and the failure value commands
// return in place of it.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kst/contract/service_response.hpp"
#include "kst/error.hpp"

namespace kst::ctl {

using contract::response_schema;

// Exit statuses of the service.
namespace exit_status {
inline constexpr std::uint8_t success = 0;
inline constexpr std::uint8_t usage = 2;
inline constexpr std::uint8_t panel = 3;
inline constexpr std::uint8_t state = 4;
inline constexpr std::uint8_t integrity = 5;
inline constexpr std::uint8_t session = 6;
}  // namespace exit_status

// Response data: nlohmann's default object keeps members sorted by name at
// every level, which is the order the protocol asks for.
using Data = nlohmann::json;

struct CliFailure {
    std::string code;
    std::string message;
    Data data;  // null unless set
    std::uint8_t exit_status = exit_status::state;

    static CliFailure make(std::string_view code, std::string_view message, std::uint8_t status);
    static CliFailure with_data(CliFailure failure, Data data);

    static CliFailure from(const InspectionError& error);
    static CliFailure from(const LauncherError& error);
    static CliFailure from(const StageError& error);
};

struct Response {
    std::string command;
    bool ok = false;
    std::string code;
    std::string message;
    Data data;

    static Response success(std::string_view command, std::string_view code, std::string_view message, Data data);
    static Response failure(std::string_view command, const CliFailure& failure);

    // The compact one-line form, without the final line feed.
    std::string to_json() const;
};

// Writes the document and one line feed in one piece; write errors are ignored.
void print_response(const Response& response);
void print_response(const Response& response, std::ostream& out);

// The service's own sentences: every one lives here once.
namespace text {
inline constexpr std::string_view invalid_arguments = "The command arguments are invalid. Run kstctl --help for usage.";
inline constexpr std::string_view wait_required = "Panel launch must remain supervised through exit.";
inline constexpr std::string_view ready_fd_invalid =
    "The descriptor given for the window notice is not an open pipe or socket.";
inline constexpr std::string_view home_unresolved = "The current user home directory could not be resolved.";
inline constexpr std::string_view executable_unresolved = "The command-line executable location could not be resolved.";
inline constexpr std::string_view executable_no_parent =
    "The command-line executable location has no parent directory.";
// The installation is a folder with bin/ and share/kestrune/.
inline constexpr std::string_view executable_not_bundled =
    "The command-line executable is not inside a Kestrune installation folder.";
inline constexpr std::string_view directory_not_created = "A launcher state directory could not be created.";
inline constexpr std::string_view directory_not_inspected = "A launcher state directory could not be inspected.";
inline constexpr std::string_view directory_unsafe = msg::state_directory_unsafe;  // the core's own words
inline constexpr std::string_view directory_not_protected = "A launcher state directory could not be protected.";
inline constexpr std::string_view lock_no_parent = "The active-session lock has no private parent directory.";
inline constexpr std::string_view lock_not_opened = "The active-session lock could not be opened.";
inline constexpr std::string_view clock_unusable = "The system clock cannot record a trust decision.";
inline constexpr std::string_view response_not_encoded = "A machine-readable response could not be encoded.";
inline constexpr std::string_view prepare_trust_required =
    "Inspect the panel and confirm its exact SHA-256 with --trust before staging.";
inline constexpr std::string_view launch_trust_required =
    "The exact panel digest is not trusted. Run inspect and prepare first.";
inline constexpr std::string_view source_changed = "The source panel changed while launch preparation was in progress.";
inline constexpr std::string_view panel_already_running =
    "Another panel session is already active for this launcher state.";
inline constexpr std::string_view prefix_init_failed = "The managed Wine prefix could not be initialized.";
inline constexpr std::string_view prefix_init_status = "The managed Wine prefix initializer returned a failure status.";
inline constexpr std::string_view server_not_stopped = "The launcher-owned Wine server could not be stopped.";
inline constexpr std::string_view server_cleanup_status =
    "The launcher-owned Wine server returned a failure status during cleanup.";
inline constexpr std::string_view temporary_files_not_removed = "The panel's temporary files could not be removed.";
inline constexpr std::string_view handler_not_installed = "The panel shutdown handler could not be installed.";
inline constexpr std::string_view wine_not_started = "The managed Wine process could not be started.";
inline constexpr std::string_view panel_status_unreadable = "The panel process status could not be read.";
inline constexpr std::string_view panel_not_stopped = "The panel process could not be stopped cleanly.";
inline constexpr std::string_view panel_exit_failed = "The panel process exited with a failure status.";
inline constexpr std::string_view sandbox_unavailable =
    "The Linux sandbox that keeps panels away from your files cannot be created on this system.";
inline constexpr std::string_view display_unavailable = "No display is available to show the panel window.";
inline constexpr std::string_view nested_display_unavailable = "The panel's own display could not be started.";
inline constexpr std::string_view no_32bit_support =
    "This computer cannot run 32-bit Windows programs, so it cannot run panels.";
inline constexpr std::string_view session_not_asked = "The active panel session could not be asked to close.";
inline constexpr std::string_view session_not_ended = "The active panel session did not end in time.";

// Outcomes of the commands (inspect reports the core's own, msg::panel_accepted).
inline constexpr std::string_view version_reported = "Product version reported.";
inline constexpr std::string_view doctor_complete = "Runtime integrity and launcher state were inspected.";
inline constexpr std::string_view panel_prepared = "The trusted panel is staged and the Wine prefix is hardened.";
inline constexpr std::string_view panel_closed = "The panel was closed and its launcher-owned Wine server was stopped.";
inline constexpr std::string_view panel_exited = "The panel exited and its launcher-owned Wine server was stopped.";
inline constexpr std::string_view session_idle = "No panel session is active.";
inline constexpr std::string_view session_active = "A panel session is active for this launcher state.";
inline constexpr std::string_view session_closed = "The active panel session was closed.";
}  // namespace text

}  // namespace kst::ctl
