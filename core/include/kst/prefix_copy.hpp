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

// A prefix made beside its place, in the private folder ".NAME.making", and
// renamed into place only when complete: whatever stops the making (a
// failure, a kill, a crash, a power cut) leaves no prefix that looks finished
// where the prefix belongs. A folder left by an earlier making is removed
// when the next one begins.
class PrefixUnderConstruction {
public:
    // Removes what an earlier making left, then creates the private folder.
    static Result<PrefixUnderConstruction, LauncherError> begin(const std::filesystem::path& target);

    PrefixUnderConstruction(PrefixUnderConstruction&& other) noexcept;
    PrefixUnderConstruction& operator=(PrefixUnderConstruction&&) = delete;
    PrefixUnderConstruction(const PrefixUnderConstruction&) = delete;
    PrefixUnderConstruction& operator=(const PrefixUnderConstruction&) = delete;
    // Removes the folder unless it was renamed into place.
    ~PrefixUnderConstruction();

    // Where the prefix is made.
    const std::filesystem::path& folder() const { return folder_; }
    // Renames the folder to the target, which must not exist.
    Result<void, LauncherError> complete();

    // The folder in which `target` is made.
    static std::filesystem::path folder_for(const std::filesystem::path& target);

private:
    PrefixUnderConstruction(std::filesystem::path folder, std::filesystem::path target)
        : folder_(std::move(folder)), target_(std::move(target)) {}
    std::filesystem::path folder_;
    std::filesystem::path target_;
    bool pending_ = true;
};

// Makes `target` (which must not exist yet) a copy of the prefix at
// `pristine`: directories and links as they are (no link is followed; the
// caller hardens the result), regular files below shared_system_folders as
// hard links, every other regular file as a copy; nothing of any other kind.
// The copy is a PrefixUnderConstruction.
Result<void, LauncherError> make_panel_prefix(const std::filesystem::path& pristine,
                                              const std::filesystem::path& target);

// Replaces the shared_system_folders of the existing prefix `target` with
// hard links to the pristine prefix's files, as make_panel_prefix makes
// them; a folder the pristine prefix lacks is removed. Refuses with
// unsafe_prefix where a folder on the way is a link, so that nothing outside
// the prefix is removed. Not atomic: after a failure it runs again.
Result<void, LauncherError> relink_shared_system_folders(const std::filesystem::path& pristine,
                                                         const std::filesystem::path& target);

}  // namespace kst
