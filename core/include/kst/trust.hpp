#pragma once

// The trust store: the user's confirmed exact-file decisions, kept in one
// small JSON file under the launcher's private state. A load never repairs a
// bad file and a save replaces the whole file atomically, so a reader sees
// either the old or the new complete store.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kst/error.hpp"
#include "kst/inspection.hpp"
#include "kst/result.hpp"

namespace kst {

inline constexpr std::string_view trust_schema_text = "harlune.kestrune.trust.v1";
// Whole file, final line feed included; also the bound on what a save writes,
// so that every store that can be saved can be loaded again.
inline constexpr std::uint64_t trust_store_size_limit = 4194304;
inline constexpr int trust_temp_attempts = 100;

struct TrustRecord {
    std::string sha256;
    std::string display_name;
    PanelVersionMetadata version;
    std::string policy_version;
    std::uint64_t trusted_at_unix_seconds = 0;

    // The inspection's display name is made a valid record name here, so any
    // accepted panel can be trusted: see record_display_name.
    static TrustRecord from_inspection(const PanelInspection& inspection, std::uint64_t seconds);

    friend bool operator==(const TrustRecord&, const TrustRecord&) = default;
};

// None of these touch the file; a caller that changes a store saves it.
struct TrustStore {
    std::string schema{trust_schema_text};
    std::vector<TrustRecord> records;

    Result<void, LauncherError> validate() const;
    // Replaces any record with the same digest and keeps the records sorted
    // by digest; an invalid record leaves the store unchanged.
    Result<void, LauncherError> trust(TrustRecord record);
    // The first record whose digest equals `sha256` exactly; null when none.
    // Valid until the store changes.
    const TrustRecord* get(std::string_view sha256) const;
    // The trust rule: a record for the exact digest made under the same
    // policy version. A decision taken under another policy does not count.
    bool trusts(std::string_view sha256, std::string_view policy_version) const;
    void revoke(std::string_view sha256);

    friend bool operator==(const TrustStore&, const TrustStore&) = default;
};

// Removes the temporary file of an unfinished save when it goes away.
class PendingTrustFile {
public:
    explicit PendingTrustFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~PendingTrustFile();
    PendingTrustFile(const PendingTrustFile&) = delete;
    PendingTrustFile& operator=(const PendingTrustFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    bool committed() const { return committed_; }
    void commit() { committed_ = true; }

private:
    std::filesystem::path path_;
    bool committed_ = false;
};

// A display name as a record holds it: control characters (and bytes that
// are not UTF-8) become U+FFFD, and the text is cut at a character boundary
// to the record's 255-byte limit.
std::string record_display_name(std::string_view name);

Result<void, LauncherError> validate_record(const TrustRecord& record);

// A missing file is the empty default store; nothing is created.
Result<TrustStore, LauncherError> load_trust_store(const std::filesystem::path& path);
Result<void, LauncherError> save_trust_store(const std::filesystem::path& path, const TrustStore& store);

// Records one decision in the store at `path` without losing another
// process's: the store is loaded again, changed and saved while a lock on its
// folder is held, so concurrent additions are serialised and each is kept.
Result<void, LauncherError> add_trust_decision(const std::filesystem::path& path, TrustRecord record);
// The same lock, load and atomic save, removing the decision for `sha256`;
// whether there was one. A store without it is left as it is.
Result<bool, LauncherError> remove_trust_decision(const std::filesystem::path& path, std::string_view sha256);

// The file's text form, without touching any file: parsing takes the whole
// file content (shape and JSON checks only; no size limit, no validation);
// serialising gives the pretty text including its final line feed.
Result<TrustStore, LauncherError> parse_trust_store(std::string_view text);
Result<std::string, LauncherError> serialize_trust_store(const TrustStore& store);

// The temporary file name a save tries on `attempt`, beside the store.
std::string trust_temp_name(long process_id, int attempt);

}  // namespace kst
