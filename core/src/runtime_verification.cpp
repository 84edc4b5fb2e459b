#include "kst/runtime_verification.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "kst/file_util.hpp"
#include "kst/path.hpp"
#include "kst/runtime_manifest.hpp"
#include "kst/runtime_tree.hpp"
#include "kst/runtime_verification_record.hpp"

namespace kst {
namespace {

// The scanned files ordered by device and inode, to find the entry of a
// pinned file whatever path leads to it.
class FilesByInode {
public:
    explicit FilesByInode(std::span<const RuntimeEntry> entries) {
        for (const RuntimeEntry& entry : entries) {
            if (entry.kind == RuntimeEntryKind::file) files_.push_back(&entry);
        }
        std::sort(files_.begin(), files_.end(),
                  [](const RuntimeEntry* a, const RuntimeEntry* b) { return key(*a) < key(*b); });
    }

    // The entry scanned with exactly this stamp, if any.
    const RuntimeEntry* find(const RuntimeFileStamp& stamp) const {
        const auto found = std::lower_bound(files_.begin(), files_.end(), stamp,
                                            [](const RuntimeEntry* entry, const RuntimeFileStamp& wanted) {
                                                return key(*entry) < std::tie(wanted.device, wanted.inode);
                                            });
        if (found == files_.end() || (*found)->stamp != stamp) return nullptr;
        return *found;
    }

private:
    static std::tuple<std::uint64_t, std::uint64_t> key(const RuntimeEntry& entry) {
        return {entry.stamp.device, entry.stamp.inode};
    }
    std::vector<const RuntimeEntry*> files_;
};

// Each pinned file with exactly the pinned bytes and, when asked, an execute
// bit; then the whole tree. The pinned files are files of the tree, so their
// digests are the scan's: a pinned file must still carry the stamp scanned.
Result<RuntimeTreeSummary, LauncherError> match_manifest(const std::filesystem::path& runtime_root,
                                                         const std::filesystem::path& canonical_root,
                                                         const RuntimeManifest& manifest,
                                                         std::span<const RuntimeEntry> entries) {
    const FilesByInode files(entries);
    for (const RuntimeFile& pinned : manifest.files) {
        const std::filesystem::path joined = runtime_root / pinned.relative_path;
        // A link may lead anywhere: what it resolves to must stay in the tree.
        if (!resolves_within(joined, canonical_root)) return fail(runtime_integrity());
        struct stat status {};
        if (!status_no_follow(joined, status) || !S_ISREG(status.st_mode)) return fail(runtime_integrity());
        const RuntimeEntry* entry = files.find(RuntimeFileStamp::of(status));
        if (entry == nullptr || entry->sha256 != pinned.sha256 ||
            static_cast<std::uint64_t>(entry->stamp.size) != pinned.size_bytes ||
            (pinned.executable && (entry->stamp.mode & 0111) == 0)) {
            return fail(runtime_integrity());
        }
    }

    RuntimeTreeSummary summary = summarize_runtime_tree(entries);
    if (summary.tree_sha256 != manifest.tree_sha256 || summary.regular_file_count != manifest.regular_file_count ||
        summary.symlink_count != manifest.symlink_count || summary.directory_count != manifest.directory_count) {
        return fail(runtime_integrity());
    }
    return summary;
}

std::size_t unhashed_files(std::span<const RuntimeEntry> entries) {
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const RuntimeEntry& entry) {
        return entry.kind == RuntimeEntryKind::file && entry.sha256.empty();
    }));
}

Result<VerifiedRuntime, LauncherError> verify(const std::filesystem::path& runtime_root,
                                              const RuntimeManifest& manifest, std::string_view host_architecture,
                                              const std::filesystem::path* record_path, RuntimeCheck check) {
    if (auto valid = validate_manifest(manifest); !valid) return fail(valid.error());
    const auto& hosts = manifest.supported_host_architectures;
    if (std::find(hosts.begin(), hosts.end(), host_architecture) == hosts.end()) {
        return fail(LauncherError(msg::runtime_host));
    }
    const auto canonical_root = canonical_directory(runtime_root);
    if (!canonical_root) return fail(runtime_integrity());

    // Read before the scan: a file changed after it gets a change time no
    // earlier, which the record needs to tell settled files from fresh ones.
    const platform::FileTime began = platform::file_clock_now();
    auto entries = scan_runtime_tree(runtime_root);
    if (!entries) return fail(entries.error());

    const RuntimeRecordBinding binding{*canonical_root, manifest.tree_sha256};
    const bool from_record = record_path != nullptr && check == RuntimeCheck::incremental &&
                             apply_runtime_record(*record_path, binding, *entries, began);
    const std::size_t to_hash = unhashed_files(*entries);

    auto hashed = hash_runtime_files(runtime_root, *entries);
    auto summary = hashed ? match_manifest(runtime_root, *canonical_root, manifest, *entries)
                          : Result<RuntimeTreeSummary, LauncherError>(fail(hashed.error()));
    if (!summary) {
        // Digests taken from the record are not the last word on a failure.
        if (from_record) return verify(runtime_root, manifest, host_architecture, record_path, RuntimeCheck::full);
        return fail(summary.error());
    }
    if (record_path != nullptr && to_hash > 0) (void)save_runtime_record(*record_path, binding, *entries, began);

    return VerifiedRuntime{
        manifest.provider_id,
        manifest.provider_version,
        manifest.runtime_architecture,
        runtime_root / manifest.wine_relative_path,
        runtime_root / manifest.wineserver_relative_path,
        summary->tree_sha256,
    };
}

}  // namespace

Result<VerifiedRuntime, LauncherError> verify_runtime(const std::filesystem::path& runtime_root,
                                                      const RuntimeManifest& manifest,
                                                      std::string_view host_architecture) {
    return verify(runtime_root, manifest, host_architecture, nullptr, RuntimeCheck::full);
}

Result<VerifiedRuntime, LauncherError> verify_runtime(const std::filesystem::path& runtime_root,
                                                      const RuntimeManifest& manifest,
                                                      std::string_view host_architecture,
                                                      const std::filesystem::path& record_path, RuntimeCheck check) {
    return verify(runtime_root, manifest, host_architecture, &record_path, check);
}

}  // namespace kst
