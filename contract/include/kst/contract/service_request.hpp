#pragma once

// The service's command line, as both sides of the process boundary spell it:
// the service's parser declares its commands and options by these names, and
// the application forms every run it asks for with the builders below.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kst::contract {

// The commands, which are also the names their answers carry.
namespace command {
inline constexpr std::string_view inspect = "inspect";
inline constexpr std::string_view doctor = "doctor";
inline constexpr std::string_view prepare = "prepare";
// The first-use set-up: Wine's pristine prefix, made once, which prepare needs.
inline constexpr std::string_view setup = "setup";
inline constexpr std::string_view launch = "launch";
inline constexpr std::string_view version = "version";
inline constexpr std::string_view session = "session";
inline constexpr std::string_view forget = "forget";
inline constexpr std::string_view help = "help";
// The name of the answer to a command line that was refused before any command ran.
inline constexpr std::string_view parse = "parse";
}  // namespace command

namespace option {
// Global, accepted before or after the command.
inline constexpr std::string_view state_root = "--state-root";
inline constexpr std::string_view runtime_root = "--runtime-root";
inline constexpr std::string_view runtime_manifest = "--runtime-manifest";
inline constexpr std::string_view allow_unsandboxed = "--allow-unsandboxed";
// prepare: the digest the user confirmed.
inline constexpr std::string_view trust = "--trust";
// launch: the service must supervise the panel through its exit.
inline constexpr std::string_view wait = "--wait";
// launch: the pipe on which the service says that the panel's window shows
// (panel_window.hpp).
inline constexpr std::string_view ready_fd = "--ready-fd";
// launch: the panel reaches the internet too, not only the local network.
inline constexpr std::string_view allow_internet = "--allow-internet";
// launch: make the panel's Wine session ready and start the panel only when
// the line "open" arrives on standard input (the end of input or a quiet
// minute ends the session instead).
inline constexpr std::string_view warm = "--warm";
// The line on a warm launch's standard input that starts the panel.
inline constexpr std::string_view warm_open_line = "open";
// setup and prepare: the pipe on which the service names each step as it
// begins (progress_step below).
inline constexpr std::string_view progress_fd = "--progress-fd";
// session: end the active session.
inline constexpr std::string_view close = "--close";
// session: put the text read from standard input on the running panel's
// clipboard, or answer with the text on it.
inline constexpr std::string_view paste_text = "--paste-text";
inline constexpr std::string_view copy_text = "--copy-text";
}  // namespace option

// "--progress-fd FD": the steps of setup and prepare, each written to the
// pipe FD as one line (the name and a line feed) when it begins. Steps that
// have nothing to do are not named.
namespace progress_step {
inline constexpr std::string_view checking_runtime = "checking_runtime";  // the runtime verified
inline constexpr std::string_view setting_up_wine = "setting_up_wine";    // Wine's pristine prefix made
inline constexpr std::string_view making_panel_prefix = "making_panel_prefix";
inline constexpr std::string_view copying_panel = "copying_panel";  // the exact bytes staged
}  // namespace progress_step

// One run's arguments, without the program name. A path is passed as the
// bytes the file system knows it by.
using ServiceArguments = std::vector<std::string>;

ServiceArguments inspect_request(std::string_view path);
ServiceArguments doctor_request();
ServiceArguments prepare_request(std::string_view path, std::optional<std::string_view> trust = std::nullopt,
                                 std::optional<int> progress_fd = std::nullopt);
// Makes the pristine prefix when it is missing; `progress_fd` as for prepare.
ServiceArguments setup_request(std::optional<int> progress_fd = std::nullopt);
// Always supervised; `ready_fd`, when given, is the child's descriptor for the
// window notice; `allow_internet` lets the panel beyond the local network;
// `warm` waits for the "open" line before the panel starts.
ServiceArguments launch_request(std::string_view path, std::optional<int> ready_fd = std::nullopt,
                                bool allow_internet = false, bool warm = false);
ServiceArguments version_request();
ServiceArguments session_request(bool close);
// The text to paste goes to the service's standard input.
ServiceArguments paste_text_request();
ServiceArguments copy_text_request();
// Removes the trust decision for the digest and the panel's own prefix.
ServiceArguments forget_request(std::string_view sha256);

}  // namespace kst::contract
