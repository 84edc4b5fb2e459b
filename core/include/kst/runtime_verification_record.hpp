#pragma once

// The runtime verification record: what the last successful verification saw
// of the runtime tree (every entry, and each file's stamp and digest), bound
// to the runtime's resolved root and the manifest's tree digest. The next
// verification takes a file's digest from it while the file's stamp is
// unchanged and reads again only the files whose stamp differs.
//
// Why that keeps the promise of a verified runtime: a process without root
// cannot change a file's content or put another file in its place without
// changing the file's change time or inode, both part of the stamp. Whoever
// can write the runtime folder can also rewrite its manifest (or the service
// itself), so the record opens no new way in. It lives in the state folder,
// owner-only like the trust store. A record that cannot be read, is damaged,
// was made for another root or manifest or lists other entries is not used:
// the verification hashes every file, as it does when a tree checked against
// the record does not match its manifest.
//
// The text: one item per line, fields separated by one space, paths and link
// texts escaped (%XX for '%', space and the control bytes):
//   kestrune-runtime-record 1
//   root <resolved runtime root>
//   manifest <the manifest's tree_sha256>
//   verified <seconds> <nanoseconds>            when the verification began
//   directory <path>
//   symlink <path> <link text>
//   file <path> <device> <inode> <size> <mode> <mtime s> <mtime ns> <ctime s> <ctime ns> <sha256, or - >
//   end <sha256 of every byte before this line>
// with the entries in tree digest order.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kst/error.hpp"
#include "kst/platform/system.hpp"
#include "kst/result.hpp"
#include "kst/runtime_tree.hpp"

namespace kst {

// A record larger than this is not read (a 100,000-entry tree with long
// names stays well below it).
inline constexpr std::uint64_t max_runtime_record_bytes = std::uint64_t{64} << 20;

// What a record is bound to.
struct RuntimeRecordBinding {
    std::filesystem::path runtime_root;  // resolved
    std::string tree_sha256;             // the manifest's
};

// The record of scanned and hashed entries, for a verification that began at
// `began` (a file clock reading taken before the scan). A file changed so
// shortly before that its change time could be repeated by a later change is
// recorded without a digest, so it is hashed again next time.
std::string runtime_record_text(const RuntimeRecordBinding& binding, std::span<const RuntimeEntry> entries,
                                platform::FileTime began);

// Gives every file entry whose stamp equals the one recorded for it the
// recorded digest. True when the record is intact, bound to `binding`, began
// no later than `now` and lists exactly the scanned entries; false leaves the
// entries as they were.
bool apply_runtime_record_text(std::string_view text, const RuntimeRecordBinding& binding,
                               std::span<RuntimeEntry> entries, platform::FileTime now);

// The same with the record file: an owner-only regular file (no link) of the
// current user, within the size limit; any problem reading it is a false.
bool apply_runtime_record(const std::filesystem::path& record_path, const RuntimeRecordBinding& binding,
                          std::span<RuntimeEntry> entries, platform::FileTime now);

// Replaces the record file atomically with a new owner-only (0600) one, as
// the trust store is replaced. Its folder must already exist as a directory;
// nothing is created but the file.
Result<void, LauncherError> save_runtime_record(const std::filesystem::path& record_path,
                                                const RuntimeRecordBinding& binding,
                                                std::span<const RuntimeEntry> entries, platform::FileTime began);

}  // namespace kst
