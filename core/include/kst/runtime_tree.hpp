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
//
// The digest is taken in three steps so that a verification can take file
// digests it already knows (runtime_verification_record.hpp) instead of
// reading the files: scan the tree, hash what is not known yet, summarize.

#include <sys/stat.h>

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

// What the system tells of a regular file without opening it. Writing to the
// file, truncating it, setting its times or mode, or putting another file in
// its place changes the change time or the inode, and only root can set a
// change time at will: an equal stamp means the same content.
struct RuntimeFileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::uint32_t mode = 0;  // type and permission bits
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanoseconds = 0;
    std::int64_t ctime_seconds = 0;
    std::int64_t ctime_nanoseconds = 0;

    static RuntimeFileStamp of(const struct stat& status);
    friend bool operator==(const RuntimeFileStamp&, const RuntimeFileStamp&) = default;
};

enum class RuntimeEntryKind : std::uint8_t { directory, symlink, file };

// One entry below the runtime root as a scan saw it.
struct RuntimeEntry {
    std::string relative_path;
    RuntimeEntryKind kind = RuntimeEntryKind::directory;
    std::string link_text;   // links only
    RuntimeFileStamp stamp;  // files only
    std::string sha256;      // files only: empty until hashed or known
};

// Every entry below the root in digest order, with its metadata; links are
// read and must be relative and resolve inside the root. Nothing is hashed.
Result<std::vector<RuntimeEntry>, LauncherError> scan_runtime_tree(const std::filesystem::path& runtime_root);

// Hashes every file entry whose digest is still empty, several files at a
// time (largest first, one worker per processor, at most four). A file must
// still carry the stamp the scan saw once it has been read.
Result<void, LauncherError> hash_runtime_files(const std::filesystem::path& runtime_root,
                                               std::span<RuntimeEntry> entries);

// The digest and counts of scanned entries whose files are all hashed.
RuntimeTreeSummary summarize_runtime_tree(std::span<const RuntimeEntry> entries);

// All three steps.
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
