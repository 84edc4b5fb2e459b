/*
 * Builds the manifest entry for one named file: it confirms where the path resolves, digests the
 * contents and reads the execute bits, keeping the relative path as given.
 */
#include "kst/runtime_pinned_files.hpp"

#include "kst/file_util.hpp"
#include "kst/path.hpp"
#include "kst/runtime_tree.hpp"

namespace kst {

Result<RuntimeFile, LauncherError> read_pinned_file(const std::filesystem::path& runtime_root,
                                                    const std::filesystem::path& canonical_root,
                                                    const std::string& relative_path) {
    // An absolute relative_path would replace runtime_root in this join; describe_runtime runs
    // safe_relative_path before it calls here.
    const std::filesystem::path joined = runtime_root / relative_path;
    // A link may lead anywhere: what it resolves to must stay in the tree.
    if (!resolves_within(joined, canonical_root)) return fail(runtime_integrity());
    const auto digest = digest_file(joined);
    if (!digest) return fail(runtime_integrity());
    const auto executable = is_executable(joined);
    if (!executable) return fail(executable.error());
    return RuntimeFile{relative_path, digest->sha256, digest->size_bytes, *executable};
}

}  // namespace kst
