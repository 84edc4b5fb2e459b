#pragma once

// The managed Wine runtime's release manifest: what it holds, how it is read
// and written, and the policy a manifest must meet before anything in the
// runtime is trusted.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kst/error.hpp"
#include "kst/result.hpp"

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

// The common errors: every manifest problem and every tree problem collapse
// into one of these, so nothing about the file system reaches a message.
LauncherError invalid_manifest();
LauncherError runtime_integrity();

// Reads (bounded to max_runtime_manifest_bytes), parses and validates.
Result<RuntimeManifest, LauncherError> load_runtime_manifest(const std::filesystem::path& manifest_path);
// Parses manifest text and validates it; what load_runtime_manifest does after reading.
Result<RuntimeManifest, LauncherError> parse_runtime_manifest(std::string_view text);
Result<void, LauncherError> validate_manifest(const RuntimeManifest& manifest);

// The manifest as pretty-printed JSON (two spaces, keys in declaration order,
// final line feed).
std::string runtime_manifest_json(const RuntimeManifest& manifest);

}  // namespace kst
