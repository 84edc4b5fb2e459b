#pragma once

// Which managed runtime made a Wine prefix, or last brought it up to date.
// Wine updates a prefix made by another release by itself at its next start,
// inside the panel's display and with Wine's own words; the service does it
// beforehand instead, unseen. So every prefix carries a small file of the
// service's own beside drive_c with the runtime's identity: the manifest's
// tree digest (the exact identity) and its release, for people reading it.
// A prefix without the file was made by an earlier version of the service
// and counts as made by another runtime.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kst/error.hpp"
#include "kst/result.hpp"

namespace kst {

inline constexpr std::string_view prefix_runtime_file_name = ".kestrune-runtime";
// Far more than a record needs; anything longer is not one.
inline constexpr std::size_t max_prefix_runtime_bytes = 1024;

struct PrefixRuntime {
    std::string tree_sha256;
    std::string provider_version;

    friend bool operator==(const PrefixRuntime&, const PrefixRuntime&) = default;
};

// The record's text: "tree_sha256 DIGEST\nprovider_version RELEASE\n".
std::string prefix_runtime_text(const PrefixRuntime& runtime);
// The record in `text`, or none unless it is exactly in that form, with a
// lowercase SHA-256 and a release of printable characters.
std::optional<PrefixRuntime> parse_prefix_runtime(std::string_view text);

// The record of `prefix`, or none when it is missing, not a regular file or
// not in the form record_prefix_runtime writes.
std::optional<PrefixRuntime> read_prefix_runtime(const std::filesystem::path& prefix);

// Whether the record names the runtime with this tree digest.
bool prefix_made_by(const std::filesystem::path& prefix, std::string_view tree_sha256);

// Replaces the record atomically (a temporary file renamed over it), so that
// a failure leaves the earlier record or none, never part of one.
Result<void, LauncherError> record_prefix_runtime(const std::filesystem::path& prefix, const PrefixRuntime& runtime);

}  // namespace kst
