#pragma once

// The walk over a runtime tree and its digest.
//
// Tree digest: every entry below the root (the root itself excluded), sorted
// component by component, feeds one record into a single SHA-256:
//   directory NUL <path> NUL LF
//   symlink NUL <path> NUL <link text> NUL LF
//   file NUL <path> NUL <size> NUL executable|not-executable NUL <sha256> NUL LF
// A release tool that writes manifests uses the same functions, so a tree and
// manifest made by either side always agree.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kst/error.hpp"
#include "kst/result.hpp"
#include "kst/sha256.hpp"

namespace kst {

struct RuntimeTreeSummary {
    std::string tree_sha256;
    std::uint64_t regular_file_count = 0;
    std::uint64_t symlink_count = 0;
    std::uint64_t directory_count = 0;

    friend bool operator==(const RuntimeTreeSummary&, const RuntimeTreeSummary&) = default;
};

Result<RuntimeTreeSummary, LauncherError> digest_runtime_tree(const std::filesystem::path& runtime_root);

// Appends the relative path ("dir/name", one "/" between components) of
// every entry below `directory`, recursively, to `entries`; fails once the
// list would exceed max_runtime_entries.
Result<void, LauncherError> collect_runtime_entries(const std::filesystem::path& root,
                                                    const std::filesystem::path& directory,
                                                    std::vector<std::string>& entries);

// Feeds one tree record: each field followed by a zero byte, then a line feed.
void update_tree_digest(Sha256& hasher, std::span<const std::string_view> fields);

// Any execute bit in the path's own permission bits (final link not followed).
Result<bool, LauncherError> is_executable(const std::filesystem::path& path);

// Component-wise ordering of relative paths: the first differing component
// decides by unsigned bytes, and a prefix sorts first ("a" < "a/b" < "a-b").
bool runtime_path_less(std::string_view left, std::string_view right);
// Whether two relative paths name the same path, component by component
// ("bin//wine" and "bin/wine" do).
bool same_runtime_path(std::string_view left, std::string_view right);

}  // namespace kst
