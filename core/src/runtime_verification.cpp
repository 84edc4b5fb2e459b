#include <algorithm>

#include "kst/path.hpp"
#include "kst/runtime_manifest.hpp"
#include "kst/runtime_pinned_files.hpp"
#include "kst/runtime_tree.hpp"
#include "kst/runtime_verification.hpp"

namespace kst {

Result<VerifiedRuntime, LauncherError> verify_runtime(const std::filesystem::path& runtime_root,
                                                      const RuntimeManifest& manifest,
                                                      std::string_view host_architecture) {
    if (auto valid = validate_manifest(manifest); !valid) return fail(valid.error());
    const auto& hosts = manifest.supported_host_architectures;
    if (std::find(hosts.begin(), hosts.end(), host_architecture) == hosts.end()) {
        return fail(LauncherError(LauncherErrorCode::unsupported_host_architecture, msg::runtime_host));
    }
    const auto canonical_root = canonical_directory(runtime_root);
    if (!canonical_root) return fail(runtime_integrity());

    // Each pinned file with exactly the pinned bytes and, when asked, an execute bit.
    for (const auto& file : manifest.files) {
        const auto found = read_pinned_file(runtime_root, *canonical_root, file.relative_path);
        if (!found) return fail(found.error());
        if (found->sha256 != file.sha256 || found->size_bytes != file.size_bytes ||
            (file.executable && !found->executable)) {
            return fail(runtime_integrity());
        }
    }

    auto summary = digest_runtime_tree(runtime_root);
    if (!summary) return fail(summary.error());
    if (summary->tree_sha256 != manifest.tree_sha256 || summary->regular_file_count != manifest.regular_file_count ||
        summary->symlink_count != manifest.symlink_count || summary->directory_count != manifest.directory_count) {
        return fail(runtime_integrity());
    }

    return VerifiedRuntime{
        manifest.provider_id,
        manifest.provider_version,
        manifest.runtime_architecture,
        runtime_root / manifest.wine_relative_path,
        runtime_root / manifest.wineserver_relative_path,
        summary->tree_sha256,
    };
}

}  // namespace kst
