#pragma once

// A panel's own prefix, made from the pristine one. Each trusted panel runs
// in a prefix of its own, so what one panel writes into Wine (registry
// values that start programs, files on drive C) never reaches another.
// Making one costs little: Wine's system folders, about nine tenths of a
// prefix, are hard links to the pristine prefix's files, which the sandbox
// shows a panel read-only; everything else is copied.

#include <array>
#include <filesystem>
#include <string_view>

#include "kst/error.hpp"
#include "kst/result.hpp"

namespace kst {

// Wine's own system files, below the prefix: written when Wine initialises
// the pristine prefix, only read by a panel.
inline constexpr std::array<std::string_view, 3> shared_system_folders = {
    "drive_c/windows/system32",
    "drive_c/windows/syswow64",
    "drive_c/windows/winsxs",
};

// Makes `target` (which must not exist yet) a copy of the prefix at
// `pristine`: directories and links as they are (no link is followed; the
// caller hardens the result), regular files below shared_system_folders as
// hard links, every other regular file as a copy; nothing of any other kind.
// The copy is built beside `target` and renamed into place, so a failure or
// a crash leaves no half-made prefix there; a half-made one from an earlier
// crash is removed first.
Result<void, LauncherError> make_panel_prefix(const std::filesystem::path& pristine,
                                              const std::filesystem::path& target);

}  // namespace kst
