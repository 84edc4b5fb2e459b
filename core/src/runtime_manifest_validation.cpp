/*
 * Decides whether a manifest is acceptable from its contents alone, without touching the disk.
 * validate_manifest goes from plain field checks to the path, hash and size of each file entry,
 * and last to the two program paths, which must name listed files. The two small error makers
 * supply the failure values used across the runtime code.
 */
#include <algorithm>
#include <set>

#include "kst/file_util.hpp"
#include "kst/path.hpp"
#include "kst/runtime_manifest.hpp"

namespace kst {
namespace {

// Compares normalized paths, so different spellings of one path match. The result points into the
// manifest and is good only while its files vector stays unchanged.
const RuntimeFile* find_file(const RuntimeManifest& manifest, std::string_view relative_path) {
    const std::string wanted = normalized_relative_path(relative_path);
    for (const auto& file : manifest.files) {
        if (normalized_relative_path(file.relative_path) == wanted) return &file;
    }
    return nullptr;
}

bool names_executable_file(const RuntimeManifest& manifest, std::string_view relative_path) {
    // Any entry for the path will do as long as it is marked executable;
    // duplicates are refused earlier, so there is at most one.
    const RuntimeFile* file = find_file(manifest, relative_path);
    return file != nullptr && file->executable;
}

}  // namespace

LauncherError invalid_manifest() { return LauncherError(msg::runtime_manifest_invalid); }

LauncherError runtime_integrity() { return LauncherError(msg::runtime_integrity); }

bool is_supported_provider_version(std::string_view version) {
    if (version == supported_provider_version) return true;
    // Debian's own revisions of the same upstream release, e.g. "8.0~repack-4"
    // or a stable update "8.0~repack-4+deb12u1".
    constexpr std::string_view debian_wine = "8.0~repack-";
    // At least one character must follow the 11-character prefix, and the whole may have at most
    // 64. "8.0~repack-4" has 12 and goes on to the character check; the bare prefix is refused
    // here.
    if (version.size() <= debian_wine.size() || version.size() > 64 || !version.starts_with(debian_wine)) return false;
    return std::all_of(version.begin() + static_cast<std::ptrdiff_t>(debian_wine.size()), version.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '+' || c == '~';
    });
}

Result<void, LauncherError> validate_manifest(const RuntimeManifest& manifest) {
    if (manifest.schema != runtime_manifest_schema || manifest.provider_id.empty() ||
        !is_supported_provider_version(manifest.provider_version) ||
        manifest.runtime_architecture != supported_runtime_architecture ||
        manifest.supported_host_architectures.empty() || manifest.files.empty()) {
        return fail(invalid_manifest());
    }
    if (!valid_sha256(manifest.tree_sha256) || manifest.regular_file_count == 0) return fail(invalid_manifest());
    if (!safe_relative_path(manifest.wine_relative_path) || !safe_relative_path(manifest.wineserver_relative_path)) {
        return fail(invalid_manifest());
    }
    std::set<std::string> seen;
    for (const auto& file : manifest.files) {
        if (!safe_relative_path(file.relative_path) || !valid_sha256(file.sha256) || file.size_bytes == 0) {
            return fail(invalid_manifest());
        }
        // insert reports false when the normalized path is already in the set, so two spellings of
        // one file count as a duplicate too.
        if (!seen.insert(normalized_relative_path(file.relative_path)).second) return fail(invalid_manifest());
    }
    if (!names_executable_file(manifest, manifest.wine_relative_path) ||
        !names_executable_file(manifest, manifest.wineserver_relative_path)) {
        return fail(invalid_manifest());
    }
    return {};
}

}  // namespace kst
