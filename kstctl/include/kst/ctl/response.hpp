/*
 * Carries a command's result from where it arises to the single JSON line on output. A command
 * that succeeds builds a Response from a Sentence; one that fails returns a CliFailure, made from
 * a Sentence or converted from a core error, and Response::failure gives it the same shape for
 * printing. The exit status travels only in CliFailure, as Response has no member for it, so it
 * must be read before the failure is dropped. Several sentences share one ServiceCode: the code
 * sorts an answer for programs, and only the text tells such cases apart.
 */
#pragma once

// The one document every service run prints, and the failure value commands
// return in place of it.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kst/contract/service_code.hpp"
#include "kst/contract/service_request.hpp"
#include "kst/contract/service_response.hpp"
#include "kst/error.hpp"

namespace kst::ctl {

using contract::response_schema;
using contract::ServiceCode;
namespace exit_status = contract::exit_status;

// One of the service's sentences and the code of every answer that says it:
// an answer is made from the pair, so its words and its code never drift apart.
struct Sentence {
    // Comes first because the sentences below are aggregates initialized by position, code and
    // then text.
    ServiceCode code;
    // A view that owns nothing, so it must refer to text that lives as long as the program, as
    // string literals do. Building a sentence from a temporary std::string would leave it
    // dangling.
    std::string_view text;

    // The words alone, for whatever only shows them.
    constexpr operator std::string_view() const { return text; }  // NOLINT(google-explicit-constructor)
};

// Response data: nlohmann's default object keeps members sorted by name at
// every level, which is the order the protocol asks for.
using Data = nlohmann::json;

// A failed command: its code as the answer carries it, the sentence, and the
// code's exit status, all three taken from the code.
struct CliFailure {
    // Text rather than the enum, so the compiler cannot catch a misspelt code when a failure is
    // filled in by hand; going through make avoids that.
    std::string code;
    // An owned copy, so a failure can outlive the error or the sentence it was made from.
    std::string message;
    // What a program needs beyond the sentence; a "trust_required" failure, for example, carries
    // the inspection here so the caller can show the digest to confirm.
    Data data;  // null unless set
    // The initializer names the namespace alias, not this member: lookup before `::` ignores data
    // members. A failure filled in field by field keeps this state status whatever its code says,
    // so another kind of failure needs its own value set.
    std::uint8_t exit_status = exit_status::state;

    // Takes the whole Sentence, not its words, because the code inside it decides the other
    // fields. Two sentences with the same code, such as display_unavailable and
    // nested_display_unavailable, therefore differ only in message.
    static CliFailure make(const Sentence& sentence);
    // Takes the failure by value and hands it back with the data attached, so it can wrap a call
    // to make or from in one return statement.
    static CliFailure with_data(CliFailure failure, Data data);

    // The three overloads bring core errors into the one error type that CommandResult accepts;
    // the type of the error selects the conversion, so a new core error type needs an overload of
    // its own.
    static CliFailure from(const InspectionError& error);
    static CliFailure from(const LauncherError& error);
    static CliFailure from(const StageError& error);
};

// The same members serve success and failure, so a reader of the answer can parse it before
// knowing how the run went.
struct Response {
    std::string command;
    // False until set, so a response that is only partly filled in does not pass for a success.
    bool ok = false;
    std::string code;
    std::string message;
    // Strings put in here must be UTF-8: with its default error handler nlohmann's dump throws on
    // other bytes, and a Linux path may hold such bytes.
    Data data;

    // Asks for a Sentence rather than a string_view, so the code cannot be lost through the
    // implicit conversion. Data has no default: a command with nothing to add must say so, for
    // instance with a null value.
    static Response success(std::string_view command, const Sentence& outcome, Data data);
    // The failure's exit status has no place in the result; the caller still needs the CliFailure
    // for it.
    static Response failure(std::string_view command, const CliFailure& failure);

    // The compact one-line form, without the final line feed.
    std::string to_json() const;
};

// Writes the document and one line feed in one piece; write errors are ignored.
void print_response(const Response& response);
// Writes to a stream of the caller's choice. Nothing is returned, so a caller that cares about a
// failed write has to look at the stream's own state.
void print_response(const Response& response, std::ostream& out);

// The service's own sentences, each with its code: every one lives here once.
namespace text {
// A sentence added to this namespace must also be added to sentence_catalogue by hand. The array
// deduces its size from its list, so a forgotten entry still compiles and merely goes unchecked by
// the tests.
inline constexpr Sentence invalid_arguments{ServiceCode::invalid_arguments,
                                            "The command arguments are invalid. Run kstctl --help for usage."};
// Has a code apart from invalid_arguments, so a caller can tell an unsupervised launch from a
// malformed command line. LaunchCommand::wait starts out false.
inline constexpr Sentence wait_required{ServiceCode::wait_required,
                                        "Panel launch must remain supervised through exit."};
inline constexpr Sentence ready_fd_invalid{ServiceCode::ready_fd_invalid,
                                           "The descriptor given for the window notice is not an open pipe or socket."};
inline constexpr Sentence progress_fd_invalid{ServiceCode::progress_fd_invalid,
                                              "The descriptor given for progress is not an open pipe or socket."};
// The first of a run of sentences under state_failed, from here to response_not_encoded. A program
// sees one code for them all, so telling a missing home from, say, an unopened lock takes the
// message.
inline constexpr Sentence home_unresolved{ServiceCode::state_failed,
                                          "The current user home directory could not be resolved."};
inline constexpr Sentence executable_unresolved{ServiceCode::state_failed,
                                                "The command-line executable location could not be resolved."};
inline constexpr Sentence executable_no_parent{ServiceCode::state_failed,
                                               "The command-line executable location has no parent directory."};
// The installation is a folder with bin/ and share/kestrune/.
inline constexpr Sentence executable_not_bundled{
    ServiceCode::state_failed, "The command-line executable is not inside a Kestrune installation folder."};
inline constexpr Sentence directory_not_created{ServiceCode::state_failed,
                                                "A launcher state directory could not be created."};
inline constexpr Sentence directory_not_inspected{ServiceCode::state_failed,
                                                  "A launcher state directory could not be inspected."};
// Its words live in the core, so editing them there changes this answer as well. The rule behind
// it is the one of create_private_directory: a real directory, not a link, with mode 0700.
inline constexpr Sentence directory_unsafe{ServiceCode::state_failed,
                                           msg::state_directory_unsafe};  // the core's own words
inline constexpr Sentence directory_not_protected{ServiceCode::state_failed,
                                                  "A launcher state directory could not be protected."};
inline constexpr Sentence lock_no_parent{ServiceCode::state_failed,
                                         "The active-session lock has no private parent directory."};
// Means the lock file itself could not be used; a lock that another session holds is
// panel_already_running.
inline constexpr Sentence lock_not_opened{ServiceCode::state_failed, "The active-session lock could not be opened."};
inline constexpr Sentence clock_unusable{ServiceCode::state_failed, "The system clock cannot record a trust decision."};
inline constexpr Sentence response_not_encoded{ServiceCode::state_failed,
                                               "A machine-readable response could not be encoded."};
// Shares its code with launch_trust_required but advises a different next step, which is why
// check_panel takes the sentence as a parameter.
inline constexpr Sentence prepare_trust_required{
    ServiceCode::trust_required, "Inspect the panel and confirm its exact SHA-256 with --trust before staging."};
inline constexpr Sentence launch_trust_required{
    ServiceCode::trust_required, "The exact panel digest is not trusted. Run inspect and prepare first."};
// Answers a digest mismatch between two readings: the panel was checked with one SHA-256, and
// staging its bytes again gave another. Going on would run bytes that the trust decision does not
// cover.
inline constexpr Sentence source_changed{ServiceCode::source_changed,
                                         "The source panel changed while launch preparation was in progress."};
// The refusal of a second session. The same situation, when merely asked about, is the outcome
// session_active.
inline constexpr Sentence panel_already_running{ServiceCode::panel_already_running,
                                                "Another panel session is already active for this launcher state."};
// From here to panel_not_stopped the sentences share launch_failed. This one covers an initializer
// that could not do its work, the next one an initializer that ran and reported failure.
inline constexpr Sentence prefix_init_failed{ServiceCode::launch_failed,
                                             "The managed Wine prefix could not be initialized."};
inline constexpr Sentence prefix_init_status{ServiceCode::launch_failed,
                                             "The managed Wine prefix initializer returned a failure status."};
inline constexpr Sentence server_not_stopped{ServiceCode::launch_failed,
                                             "The launcher-owned Wine server could not be stopped."};
inline constexpr Sentence server_cleanup_status{
    ServiceCode::launch_failed, "The launcher-owned Wine server returned a failure status during cleanup."};
inline constexpr Sentence temporary_files_not_removed{ServiceCode::launch_failed,
                                                      "The panel's temporary files could not be removed."};
inline constexpr Sentence handler_not_installed{ServiceCode::launch_failed,
                                                "The panel shutdown handler could not be installed."};
inline constexpr Sentence wine_not_started{ServiceCode::launch_failed,
                                           "The managed Wine process could not be started."};
inline constexpr Sentence panel_status_unreadable{ServiceCode::launch_failed,
                                                  "The panel process status could not be read."};
inline constexpr Sentence panel_not_stopped{ServiceCode::launch_failed,
                                            "The panel process could not be stopped cleanly."};
// Kept apart from launch_failed because here the panel did start and then ended with a failure
// status of its own.
inline constexpr Sentence panel_exit_failed{ServiceCode::panel_exit_failed,
                                            "The panel process exited with a failure status."};
inline constexpr Sentence sandbox_unavailable{
    ServiceCode::sandbox_unavailable,
    "The Linux sandbox that keeps panels away from your files cannot be created on this system."};
// Concerns the user's own display; the next sentence concerns the nested server. Both carry
// display_unavailable.
inline constexpr Sentence display_unavailable{ServiceCode::display_unavailable,
                                              "No display is available to show the panel window."};
inline constexpr Sentence nested_display_unavailable{ServiceCode::display_unavailable,
                                                     "The panel's own display could not be started."};
// Every panel is a 32-bit program, so this is checked before Wine starts, by running the runtime's
// 32-bit loader (host_runs_32bit).
inline constexpr Sentence no_32bit_support{
    ServiceCode::no_32bit_support, "This computer cannot run 32-bit Windows programs, so it cannot run panels."};
// Promises that nothing was kept, so it holds only once the half-made prefix has been removed, as
// ensure_pristine_prefix does on a stop request.
inline constexpr Sentence setup_stopped{ServiceCode::stopped_on_request,
                                        "Setting up Wine was stopped on request. Nothing of it was kept."};
inline constexpr Sentence session_not_asked{ServiceCode::session_not_closed,
                                            "The active panel session could not be asked to close."};
inline constexpr Sentence session_not_ended{ServiceCode::session_not_closed,
                                            "The active panel session did not end in time."};
// One of three sentences under panel_clipboard_unreachable: no panel at all, no answer in time,
// and too much text.
inline constexpr Sentence no_panel_for_clipboard{ServiceCode::panel_clipboard_unreachable,
                                                 "No panel is running, so there is no panel clipboard to use."};
inline constexpr Sentence panel_clipboard_unreachable{ServiceCode::panel_clipboard_unreachable,
                                                      "The panel's clipboard did not answer in time."};
// The limit is panel_text_limit, 64 * 1024 = 65536 bytes. It counts bytes, not characters, so text
// of three-byte UTF-8 characters reaches it after about 21845 of them.
inline constexpr Sentence panel_text_too_long{ServiceCode::panel_clipboard_unreachable,
                                              "The panel's clipboard holds more text than can be copied at once."};
inline constexpr Sentence paste_text_invalid{
    ServiceCode::invalid_arguments,
    "The text to paste must be Unicode text, read from standard input, and no longer than a short document."};

// Outcomes of the commands (inspect reports the core's own words).
inline constexpr Sentence panel_accepted{ServiceCode::panel_accepted, msg::panel_accepted};
inline constexpr Sentence version_reported{ServiceCode::version_reported, "Product version reported."};
inline constexpr Sentence doctor_complete{ServiceCode::doctor_complete,
                                          "Runtime integrity and launcher state were inspected."};
// States two finished steps, staging and hardening, so it is true only after both; hardening comes
// last in prepare_panel_prefix.
inline constexpr Sentence panel_prepared{ServiceCode::panel_prepared,
                                         "The trusted panel is staged and the Wine prefix is hardened."};
// Like panel_exited, it says that the Wine server was stopped, so either may be reported only
// after that cleanup has succeeded; server_not_stopped and server_cleanup_status cover the rest.
inline constexpr Sentence panel_closed{ServiceCode::panel_closed,
                                       "The panel was closed and its launcher-owned Wine server was stopped."};
inline constexpr Sentence panel_exited{ServiceCode::panel_exited,
                                       "The panel exited and its launcher-owned Wine server was stopped."};
inline constexpr Sentence session_idle{ServiceCode::session_idle, "No panel session is active."};
inline constexpr Sentence session_active{ServiceCode::session_active,
                                         "A panel session is active for this launcher state."};
inline constexpr Sentence session_closed{ServiceCode::session_closed, "The active panel session was closed."};
inline constexpr Sentence setup_complete{ServiceCode::setup_complete, "Wine is set up for first use."};
inline constexpr Sentence panel_forgotten{ServiceCode::panel_forgotten,
                                          "The panel's trust decision and its own Wine prefix were removed."};
inline constexpr Sentence panel_text_pasted{ServiceCode::panel_text_pasted,
                                            "The text is on the panel's clipboard, ready to paste in the panel."};
inline constexpr Sentence panel_text_copied{ServiceCode::panel_text_copied,
                                            "The text on the panel's clipboard is in this answer."};
// For a warm launch whose session ended before the "open" line led to a panel, so neither
// panel_closed nor panel_exited would be true.
inline constexpr Sentence warm_session_ended{
    ServiceCode::warm_session_ended,
    "The panel's Wine session was made ready, and ended before the panel was opened in it."};
// An outcome, not a failure: take_panel_text returns an empty optional when there is no text, and
// keeps its error for a clipboard it could not reach.
inline constexpr Sentence panel_clipboard_empty{ServiceCode::panel_clipboard_empty,
                                                "The panel's clipboard holds no text."};
}  // namespace text

// Every sentence above, so that tests can hold each to the rules for what
// people read.
inline constexpr std::array sentence_catalogue{
    text::invalid_arguments,
    text::wait_required,
    text::ready_fd_invalid,
    text::progress_fd_invalid,
    text::home_unresolved,
    text::executable_unresolved,
    text::executable_no_parent,
    text::executable_not_bundled,
    text::directory_not_created,
    text::directory_not_inspected,
    text::directory_unsafe,
    text::directory_not_protected,
    text::lock_no_parent,
    text::lock_not_opened,
    text::clock_unusable,
    text::response_not_encoded,
    text::prepare_trust_required,
    text::launch_trust_required,
    text::source_changed,
    text::panel_already_running,
    text::prefix_init_failed,
    text::prefix_init_status,
    text::server_not_stopped,
    text::server_cleanup_status,
    text::temporary_files_not_removed,
    text::handler_not_installed,
    text::wine_not_started,
    text::panel_status_unreadable,
    text::panel_not_stopped,
    text::panel_exit_failed,
    text::sandbox_unavailable,
    text::display_unavailable,
    text::nested_display_unavailable,
    text::no_32bit_support,
    text::setup_stopped,
    text::session_not_asked,
    text::session_not_ended,
    text::no_panel_for_clipboard,
    text::panel_clipboard_unreachable,
    text::panel_text_too_long,
    text::paste_text_invalid,
    text::panel_accepted,
    text::version_reported,
    text::doctor_complete,
    text::panel_prepared,
    text::panel_closed,
    text::panel_exited,
    text::session_idle,
    text::session_active,
    text::session_closed,
    text::panel_forgotten,
    text::panel_text_pasted,
    text::panel_text_copied,
    text::warm_session_ended,
    text::panel_clipboard_empty,
    text::setup_complete,
};

}  // namespace kst::ctl
