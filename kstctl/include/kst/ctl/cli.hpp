#pragma once

// The service's command line: three global path overrides and one of eight
// subcommands. Parsing never writes anything; the caller decides what to print.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kst::ctl {

struct InspectCommand {
    std::filesystem::path path;
};
struct DoctorCommand {};
struct PrepareCommand {
    std::filesystem::path path;
    std::optional<std::string> trust;
    // Where to name each step as it begins (progress_report.hpp).
    std::optional<int> progress_fd;
};
// The first-use set-up: the pristine prefix, made when it is missing.
struct SetupCommand {
    std::optional<int> progress_fd;
};
struct LaunchCommand {
    std::filesystem::path path;
    bool wait = false;
    // Where to say that the panel's window is on screen (window_notice.hpp).
    std::optional<int> ready_fd;
    // The panel reaches the internet too; by default only the local network.
    bool allow_internet = false;
    // The Wine session starts now and the panel only on the "open" line.
    bool warm = false;
};
struct VersionCommand {};
// Whether a panel session holds the session lock; `close` asks its Wine server to stop.
struct SessionCommand {
    bool close = false;
    // At most one of these three: text from standard input onto the running
    // panel's clipboard, or the text on it into the answer.
    bool paste_text = false;
    bool copy_text = false;
};

// The digest is checked by the parser: 64 lower-case hexadecimal digits.
struct ForgetCommand {
    std::string sha256;
};

using Subcommand = std::variant<InspectCommand, DoctorCommand, PrepareCommand, LaunchCommand, VersionCommand,
                                SessionCommand, ForgetCommand, SetupCommand>;

struct Cli {
    std::optional<std::filesystem::path> state_root;
    std::optional<std::filesystem::path> runtime_root;
    std::optional<std::filesystem::path> runtime_manifest;
    // Lets prepare and launch run Wine without the sandbox where it cannot be
    // created. Weakens the product; the application never passes it.
    bool allow_unsandboxed = false;
    Subcommand subcommand;
};

// The name a command carries in its response ("inspect", "doctor", ...).
std::string command_name(const Subcommand& subcommand);

enum class ParseOutcome { parsed, help, invalid };

struct ParseResult {
    ParseOutcome outcome = ParseOutcome::invalid;
    std::optional<Cli> cli;  // set when parsed
};

// `arguments` excludes the program name.
ParseResult parse_command_line(const std::vector<std::string>& arguments);

// The top-level long help, as printed for every help request.
std::string help_text();

}  // namespace kst::ctl
