#pragma once

// The launcher-owned Wine prefix: proof (audit) and enforcement (hardening)
// that a panel sees no host path through it. Drive C: is the only drive
// mapping allowed, and no link in the panel's view may lead out of the prefix.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "kst/error.hpp"
#include "kst/result.hpp"

namespace kst {

// Checked in each profile below drive_c/users, in this order.
inline constexpr std::array<std::string_view, 7> well_known_user_folders = {
    "Desktop", "Documents", "Downloads", "Music", "My Documents", "Pictures", "Videos",
};

struct PrefixAudit {
    std::uint32_t accepted_drive_mappings = 0;  // always 1 in a returned audit
    std::uint32_t inspected_user_folders = 0;   // saturates instead of wrapping
    bool hardened = false;                      // always true in a returned audit

    friend bool operator==(const PrefixAudit&, const PrefixAudit&) = default;
};

LauncherError unsafe_prefix();

// Read-only: fails with unsafe_prefix unless c: is the only drive mapping and
// resolves to drive_c, every well-known user folder stays inside, and no link
// below drive_c or dosdevices leads out of the prefix or dangles.
Result<PrefixAudit, LauncherError> audit_prefix(const std::filesystem::path& prefix_root);

// Deletes every foreign drive mapping link, replaces user-folder links that
// lead outside (or dangle) with private directories, deletes every other link
// below drive_c and dosdevices that leads outside or dangles (links that stay
// inside are kept; no link is followed on the walk), then audits. Never
// deletes a real file or directory; a second run changes nothing.
Result<PrefixAudit, LauncherError> harden_prefix(const std::filesystem::path& prefix_root);

// The path's own metadata (a final link is not followed) shows a directory.
Result<void, LauncherError> validate_prefix_root(const std::filesystem::path& path);

// A letter followed by one or two colons: "c:", "D::"; not "com1" or "c:x".
bool is_dos_device_mapping(std::string_view name);

}  // namespace kst
