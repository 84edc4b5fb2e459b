/*
 * Builds a complete manifest for a runtime directory on disk from a short description of it. The
 * described fields are copied, the named files are digested one by one, and then the whole tree is
 * digested for one summary hash and three counts. The result goes through the same
 * validate_manifest that parsing uses, so it meets the same field rules as a manifest that was
 * read. Any failure ends the call with an error.
 */
#include "kst/runtime_description.hpp"
#include "kst/path.hpp"
#include "kst/runtime_pinned_files.hpp"
#include "kst/runtime_tree.hpp"
#include "kst/utf8.hpp"

namespace kst {

Result<RuntimeManifest, LauncherError> describe_runtime(const std::filesystem::path& runtime_root,
                                                        const RuntimeDescription& description) {
    const auto canonical_root = canonical_directory(runtime_root);
    if (!canonical_root) return fail(runtime_integrity());
    // JSON text must be UTF-8; refusing here keeps the writer from mangling names.
    if (!valid_utf8(description.provider_id)) return fail(invalid_manifest());
    for (const auto& host : description.supported_host_architectures) {
        if (!valid_utf8(host)) return fail(invalid_manifest());
    }

    RuntimeManifest manifest;
    manifest.schema = runtime_manifest_schema;
    manifest.provider_id = description.provider_id;
    manifest.provider_version = description.provider_version;
    manifest.runtime_architecture = supported_runtime_architecture;
    manifest.supported_host_architectures = description.supported_host_architectures;
    manifest.wine_relative_path = description.wine_relative_path;
    manifest.wineserver_relative_path = description.wineserver_relative_path;

    // The two program paths join the ordinary file list because validation looks both up there and
    // wants them marked executable. A path that extra_files repeats is read twice here and then
    // refused as a duplicate by validate_manifest.
    std::vector<std::string> pinned{description.wine_relative_path, description.wineserver_relative_path};
    pinned.insert(pinned.end(), description.extra_files.begin(), description.extra_files.end());
    for (const auto& relative : pinned) {
        if (!valid_utf8(relative) || !safe_relative_path(relative)) return fail(invalid_manifest());
        auto file = read_pinned_file(runtime_root, *canonical_root, relative);
        if (!file) return fail(file.error());
        manifest.files.push_back(std::move(*file));
    }

    auto summary = digest_runtime_tree(runtime_root);
    if (!summary) return fail(summary.error());
    manifest.tree_sha256 = summary->tree_sha256;
    manifest.regular_file_count = summary->regular_file_count;
    manifest.symlink_count = summary->symlink_count;
    manifest.directory_count = summary->directory_count;

    if (auto valid = validate_manifest(manifest); !valid) return fail(valid.error());
    return manifest;
}

}  // namespace kst
