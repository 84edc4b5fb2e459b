#pragma once

// Where everything lives below the launcher's state root. The desktop
// application reads and writes the trust store there; the service owns the
// rest and starts the staged copy by its Windows path. Every location is
// formed here, so the two programs, and the host and Windows views of a staged
// panel, cannot drift apart.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kst::contract {

// The per-user folder below HOME under which the state root lives:
// HOME/.local/share.
std::filesystem::path user_data_base(const std::filesystem::path& home);

// The state root under that base: "Kestrune", or the older "Harlune Kestrune"
// when only that one exists. Nothing is created.
std::filesystem::path default_state_root(const std::filesystem::path& home);

class StateLayout {
public:
    explicit StateLayout(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path trust_directory() const;      // "trust"
    std::filesystem::path trust_store() const;          // "trust/trusted-panels.json"
    std::filesystem::path state_directory() const;      // "state"
    std::filesystem::path session_lock() const;         // "state/session.lock"
    std::filesystem::path sandbox_home() const;         // "state/sandbox-home": HOME of every Wine process
    std::filesystem::path temporary_directory() const;  // "state/tmp": TMPDIR of every Wine process
    std::filesystem::path display_directory() const;    // "state/display": the panel's own X display
    // "state/display/paste": text the user hands to the running panel's clipboard.
    std::filesystem::path panel_paste_offer() const;
    // "prefixes": the Wine prefixes. Each trusted panel runs in a prefix of
    // its own, "prefixes/SHA256", made from the pristine one,
    // "prefixes/pristine", which Wine initialises once and no panel ever
    // runs in; so nothing one panel writes into Wine reaches another.
    std::filesystem::path prefixes() const;
    std::filesystem::path pristine_prefix() const;
    std::filesystem::path panel_prefix(std::string_view sha256) const;
    // "prefix": the one prefix every panel shared in earlier versions; what
    // it holds may come from any panel, so it is removed, never reused.
    std::filesystem::path shared_prefix_of_earlier_versions() const;

    // "state/runtime-verification": what the last verification of the
    // runtime saw, so that the next one reads only what changed.
    std::filesystem::path runtime_verification_record() const;

    // The staging folder: "HarlunePanels" on drive C of the panel's prefix.
    std::filesystem::path panels(std::string_view sha256) const;
    // A staged copy as the host sees it, and as the Windows programs in the
    // panel's prefix see the same file.
    std::filesystem::path staged_panel(std::string_view sha256) const;
    std::string staged_panel_windows_path(std::string_view sha256) const;

    // The private directories the service makes before it prepares a panel,
    // each parent before its children, the state root first.
    std::vector<std::filesystem::path> private_directories() const;

private:
    std::filesystem::path root_;
};

}  // namespace kst::contract
