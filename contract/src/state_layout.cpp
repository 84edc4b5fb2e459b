/*
 * Forms the state paths by appending fixed names to the root, each built on its parent's method,
 * so renaming a folder carries over to what lies below it. StateLayout itself creates nothing;
 * only the choice of the default root looks at the disk. A staged panel's Windows path is derived
 * from its host path, which hangs on the panel's own prefix.
 */
#include "kst/contract/state_layout.hpp"

#include <sys/stat.h>

#include "kst/staging.hpp"

namespace kst::contract {
namespace {

// Wine's drive C inside the prefix.
constexpr const char* drive_c_folder = "drive_c";
// No trailing backslash, because the loop that builds the Windows path puts one before every part.
constexpr const char* windows_drive = "C:";
constexpr const char* panels_folder = "HarlunePanels";

}  // namespace

std::filesystem::path user_data_base(const std::filesystem::path& home) { return home / ".local/share"; }

std::filesystem::path default_state_root(const std::filesystem::path& home) {
    const std::filesystem::path base = user_data_base(home);
    const std::filesystem::path current = base / "Kestrune";
    const std::filesystem::path legacy = base / "Harlune Kestrune";
    struct stat status {};
    // The current name wins when both exist. Any stat failure counts as absent, and links are
    // followed, so a dangling link is passed over as well. If neither is found, the current name
    // is returned for a fresh start.
    if (::stat(current.c_str(), &status) == 0) return current;
    if (::stat(legacy.c_str(), &status) == 0) return legacy;
    return current;
}

std::filesystem::path StateLayout::trust_directory() const { return root_ / "trust"; }
std::filesystem::path StateLayout::trust_store() const { return trust_directory() / "trusted-panels.json"; }
std::filesystem::path StateLayout::state_directory() const { return root_ / "state"; }
std::filesystem::path StateLayout::session_lock() const { return state_directory() / "session.lock"; }
std::filesystem::path StateLayout::sandbox_home() const { return state_directory() / "sandbox-home"; }
std::filesystem::path StateLayout::temporary_directory() const { return state_directory() / "tmp"; }
std::filesystem::path StateLayout::runtime_verification_record() const {
    return state_directory() / "runtime-verification";
}
std::filesystem::path StateLayout::display_directory() const { return state_directory() / "display"; }

std::filesystem::path StateLayout::panel_paste_offer() const { return display_directory() / "paste"; }
std::filesystem::path StateLayout::prefixes() const { return root_ / "prefixes"; }
std::filesystem::path StateLayout::pristine_prefix() const { return prefixes() / "pristine"; }
// Expects a bare digest: appending an absolute path would replace the prefixes folder, and an
// empty one would name that folder itself.
std::filesystem::path StateLayout::panel_prefix(std::string_view sha256) const { return prefixes() / sha256; }
std::filesystem::path StateLayout::shared_prefix_of_earlier_versions() const { return root_ / "prefix"; }
std::filesystem::path StateLayout::panels(std::string_view sha256) const {
    return panel_prefix(sha256) / drive_c_folder / panels_folder;
}

// Staging decides the copy's place below the staging folder; the Windows path
// is that same place read from drive C.
std::filesystem::path StateLayout::staged_panel(std::string_view sha256) const {
    return staged_panel_path(panels(sha256), sha256);
}

std::string StateLayout::staged_panel_windows_path(std::string_view sha256) const {
    std::string path = windows_drive;
    // The relative path is computed from the text alone, so the copy need not exist yet. A
    // relative path of HarlunePanels/a/b becomes C:\HarlunePanels\a\b.
    for (const std::filesystem::path& part :
         staged_panel(sha256).lexically_relative(panel_prefix(sha256) / drive_c_folder)) {
        path += '\\';
        path += part.string();
    }
    return path;
}

std::vector<std::filesystem::path> StateLayout::private_directories() const {
    // The display directory and the pristine and per-panel prefixes are not in this list.
    return {root_, trust_directory(), state_directory(), sandbox_home(), temporary_directory(), prefixes()};
}

}  // namespace kst::contract
