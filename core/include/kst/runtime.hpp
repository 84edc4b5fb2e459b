#pragma once

// The managed Wine runtime: its release manifest, the manifest's validation
// policy, and the verification of a runtime tree against it. Only the paths of
// a VerifiedRuntime are ever executed by the service.
//
// Tree digest: every entry below the root (the root itself excluded), sorted
// component by component, feeds one record into a single SHA-256:
//   directory NUL <path> NUL LF
//   symlink NUL <path> NUL <link text> NUL LF
//   file NUL <path> NUL <size> NUL executable|not-executable NUL <sha256> NUL LF
// A release tool that writes manifests uses the same functions, so a tree and
// manifest made by either side always agree.

#include <cstddef>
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

inline constexpr std::string_view runtime_manifest_schema = "harlune.kestrune.runtime.v2";
// The Wine release a runtime must carry: the release build's "11.0" and, on
// Linux, the Wine 8 packages of Debian 12 ("8.0~repack-4" and later Debian
// revisions of it) that the Linux bundle's runtime is assembled from.
inline constexpr std::string_view supported_provider_version = "11.0";
bool is_supported_provider_version(std::string_view version);
inline constexpr std::string_view supported_runtime_architecture = "x86_64";
inline constexpr std::uint64_t max_runtime_manifest_bytes = 2097152;
inline constexpr std::size_t max_runtime_entries = 100000;

struct RuntimeFile {
    std::string relative_path;
    std::string sha256;
    std::uint64_t size_bytes = 0;
    bool executable = false;

    friend bool operator==(const RuntimeFile&, const RuntimeFile&) = default;
};

struct RuntimeManifest {
    std::string schema;
    std::string provider_id;
    std::string provider_version;
    std::string runtime_architecture;
    std::vector<std::string> supported_host_architectures;
    std::string wine_relative_path;
    std::string wineserver_relative_path;
    std::vector<RuntimeFile> files;
    std::string tree_sha256;
    std::uint64_t regular_file_count = 0;
    std::uint64_t symlink_count = 0;
    std::uint64_t directory_count = 0;

    friend bool operator==(const RuntimeManifest&, const RuntimeManifest&) = default;
};

struct RuntimeTreeSummary {
    std::string tree_sha256;
    std::uint64_t regular_file_count = 0;
    std::uint64_t symlink_count = 0;
    std::uint64_t directory_count = 0;

    friend bool operator==(const RuntimeTreeSummary&, const RuntimeTreeSummary&) = default;
};

struct VerifiedRuntime {
    std::string provider_id;
    std::string provider_version;
    std::string runtime_architecture;
    std::filesystem::path wine_path;
    std::filesystem::path wineserver_path;
    std::string tree_sha256;
};

// The common errors: every manifest problem and every tree problem collapse
// into one of these, so nothing about the file system reaches a message.
LauncherError invalid_manifest();
LauncherError runtime_integrity();

// Reads (bounded to max_runtime_manifest_bytes), parses and validates.
Result<RuntimeManifest, LauncherError> load_runtime_manifest(const std::filesystem::path& manifest_path);
// Parses manifest text and validates it; what load_runtime_manifest does after reading.
Result<RuntimeManifest, LauncherError> parse_runtime_manifest(std::string_view text);
Result<void, LauncherError> validate_manifest(const RuntimeManifest& manifest);

Result<VerifiedRuntime, LauncherError> verify_runtime(const std::filesystem::path& runtime_root,
                                                      const RuntimeManifest& manifest,
                                                      std::string_view host_architecture);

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

// Release side: describes a runtime tree as a manifest (pinned files first the
// Wine program, then the Wine server, then `extra_files` in order) and checks
// the result against validate_manifest.
struct RuntimeDescription {
    std::string provider_id;
    std::string provider_version;
    std::vector<std::string> supported_host_architectures;
    std::string wine_relative_path;
    std::string wineserver_relative_path;
    std::vector<std::string> extra_files;
};
Result<RuntimeManifest, LauncherError> describe_runtime(const std::filesystem::path& runtime_root,
                                                        const RuntimeDescription& description);
// The manifest as pretty-printed JSON (two spaces, keys in declaration order,
// final line feed).
std::string runtime_manifest_json(const RuntimeManifest& manifest);

}  // namespace kst
