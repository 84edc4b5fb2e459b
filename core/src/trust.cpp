/*
 * Keeps trust decisions for panels in one JSON file, each tying a SHA-256 digest to the policy
 * version it was made under. Loading reads a regular file within the size limit, parses it by
 * shape, then validates schema, records and duplicates. Changes lock the folder, load, edit in
 * memory and save through a synced temporary file renamed over the old one. load_trust_store and
 * save_trust_store take no lock themselves, so a caller that changes the store must hold it across
 * both.
 */
#include "kst/trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "kst/file_util.hpp"
#include "kst/inspection_json.hpp"
#include "kst/json_fields.hpp"
#include "kst/strict_json.hpp"
#include "kst/utf8.hpp"

namespace kst {
namespace {

constexpr std::size_t display_name_limit = 255;
constexpr std::size_t policy_version_limit = 80;

LauncherError unsafe_trust_path() { return LauncherError(msg::trust_store_path_unsafe); }

// Covers the C0 controls, DEL and the C1 range: U+0085 is refused, U+00A0 passes.
bool is_control(char32_t scalar) { return scalar <= 0x1F || (scalar >= 0x7F && scalar <= 0x9F); }

// 1 to `limit` bytes of valid UTF-8 without a control character.
bool plain_text_field(std::string_view text, std::size_t limit) {
    if (text.empty() || text.size() > limit) return false;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t scalar = 0;
        if (!next_utf8_scalar(text, i, scalar) || is_control(scalar)) return false;
    }
    return true;
}

// A trust record, in the order it is written.
struct RecordFields {
    // One list serves both directions: Record may deduce to a const type for writing or a mutable
    // one for reading, so field_json and read_field cannot disagree on the keys.
    template <class Record, class Visit>
    void operator()(Record& record, Visit&& visit) const {
        visit("sha256", record.sha256);
        visit("display_name", record.display_name);
        visit("version", record.version);
        visit("policy_version", record.policy_version);
        visit("trusted_at_unix_seconds", record.trusted_at_unix_seconds);
    }
};

// The store around its records.
struct StoreFields {
    template <class Store, class Visit>
    void operator()(Store& store, Visit&& visit) const {
        visit("schema", store.schema);
        visit("records", store.records);
    }
};

// Reads the whole store file through a descriptor that is known to be a
// regular file, never more than one byte beyond the limit.
Result<std::string, LauncherError> read_store_bytes(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) return fail(file.error());
    struct stat status {};
    if (!status_of(file->get(), status)) return fail(state_io());
    // The object could have been swapped between the path check and the open.
    if (!S_ISREG(status.st_mode)) return fail(unsafe_trust_path());
    if (static_cast<std::uint64_t>(status.st_size) > trust_store_size_limit) {
        return fail(LauncherError(msg::trust_too_large));
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    // The file may grow after its size was taken. Reading one byte past the limit makes that
    // visible, so the text is refused below instead of being cut off and parsed.
    if (!read_up_to(file->get(), trust_store_size_limit + 1, bytes)) return fail(state_io());
    file->reset();
    if (bytes.size() > trust_store_size_limit) return fail(LauncherError(msg::trust_too_large));
    return bytes;
}

// Writes, flushes and closes the temporary file; false on any failure.
bool write_synced(int fd, std::string_view text) {
    if (!write_all(fd, text)) return false;
    return ::fsync(fd) == 0;
}

}  // namespace

nlohmann::ordered_json field_json(const TrustRecord& record) { return write_fields(record, RecordFields{}); }

bool read_field(const nlohmann::json& value, TrustRecord& out) { return read_fields(value, out, RecordFields{}); }

// Shapes a name to pass plain_text_field, with the same byte limit and control filter. An empty
// result becomes the replacement character because validate_record refuses an empty display name.
std::string record_display_name(std::string_view name) {
    std::string shown = repaired_utf8(name, display_name_limit, is_control);
    return shown.empty() ? std::string(replacement_character) : shown;
}

TrustRecord TrustRecord::from_inspection(const PanelInspection& inspection, std::uint64_t seconds) {
    return TrustRecord{inspection.sha256, record_display_name(inspection.display_name), inspection.version,
                       inspection.policy_version, seconds};
}

Result<void, LauncherError> validate_record(const TrustRecord& record) {
    if (!valid_sha256(record.sha256) || !plain_text_field(record.display_name, display_name_limit) ||
        !plain_text_field(record.policy_version, policy_version_limit)) {
        return fail(LauncherError(msg::trust_invalid_record));
    }
    return {};
}

Result<void, LauncherError> TrustStore::validate() const {
    if (schema != trust_schema_text) return fail(LauncherError(msg::trust_schema));
    std::set<std::string_view> seen;
    for (const TrustRecord& record : records) {
        if (auto valid = validate_record(record); !valid) return valid;
        if (!seen.insert(record.sha256).second) return fail(LauncherError(msg::trust_duplicate));
    }
    return {};
}

// Adds a record or replaces the one with the same digest. Validation comes first, so a refused
// record leaves the old one in place. Revoking before the push keeps digests unique, as validate()
// demands, and sorting makes the saved order independent of the order of decisions.
Result<void, LauncherError> TrustStore::trust(TrustRecord record) {
    if (auto valid = validate_record(record); !valid) return valid;
    revoke(record.sha256);
    records.push_back(std::move(record));
    std::stable_sort(records.begin(), records.end(),
                     [](const TrustRecord& a, const TrustRecord& b) { return a.sha256 < b.sha256; });
    return {};
}

const TrustRecord* TrustStore::get(std::string_view sha256) const {
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const TrustRecord& record) { return record.sha256 == sha256; });
    return found == records.end() ? nullptr : &*found;
}

// The digest alone is not enough: a record made under policy version "1" does not count when the
// caller asks about "2".
bool TrustStore::trusts(std::string_view sha256, std::string_view policy_version) const {
    const TrustRecord* record = get(sha256);
    return record != nullptr && record->policy_version == policy_version;
}

// An absent digest is no error. The view must not point into `records`, since erase_if moves
// elements while it is still comparing.
void TrustStore::revoke(std::string_view sha256) {
    std::erase_if(records, [&](const TrustRecord& record) { return record.sha256 == sha256; });
}

// Cleans up on the early returns of save_trust_store; commit() turns this off once the rename has
// used up the temporary name.
PendingTrustFile::~PendingTrustFile() {
    if (!committed_) ::unlink(path_.c_str());
}

std::string trust_temp_name(long process_id, int attempt) {
    return ".trusted-panels." + std::to_string(process_id) + "." + std::to_string(attempt) + ".tmp";
}

// Checks syntax and field shapes only; schema text, digests and duplicates are left to
// TrustStore::validate, which load_trust_store calls next.
Result<TrustStore, LauncherError> parse_trust_store(std::string_view text) {
    const auto document = strict_json::parse(text);
    TrustStore store;
    if (!document || !read_fields(*document, store, StoreFields{})) return fail(LauncherError(msg::trust_not_json));
    return store;
}

Result<std::string, LauncherError> serialize_trust_store(const TrustStore& store) {
    std::string text;
    try {
        const nlohmann::ordered_json document = write_fields(store, StoreFields{});
        // Strict error handling: text that is not UTF-8 is refused, not altered.
        text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (...) {
        return fail(LauncherError(msg::trust_not_serializable));
    }
    // Leaves room for the newline: limit - 1 bytes of JSON become exactly the limit, which
    // read_store_bytes still accepts.
    if (text.size() > trust_store_size_limit - 1) return fail(LauncherError(msg::trust_too_large));
    text.push_back('\n');
    return text;
}

Result<TrustStore, LauncherError> load_trust_store(const std::filesystem::path& path) {
    struct stat status {};
    if (!status_no_follow(path, status)) {
        // No file yet means no decisions. Any other failure must not pass for an empty store,
        // because the next save would then overwrite the existing records.
        if (errno == ENOENT) return TrustStore{};
        return fail(state_io());
    }
    if (!S_ISREG(status.st_mode)) return fail(unsafe_trust_path());

    auto bytes = read_store_bytes(path);
    if (!bytes) return fail(bytes.error());
    auto store = parse_trust_store(*bytes);
    if (!store) return store;
    if (auto valid = store->validate(); !valid) return fail(valid.error());
    return store;
}

Result<void, LauncherError> save_trust_store(const std::filesystem::path& path, const TrustStore& store) {
    if (auto valid = store.validate(); !valid) return valid;

    const std::filesystem::path parent = path.parent_path();
    // A bare name such as "store.json" has an empty parent and "/" has no relative part; neither
    // names a file inside a folder that can be made private.
    if (path.empty() || !path.has_relative_path() || parent.empty()) {
        return fail(LauncherError(msg::trust_store_no_parent));
    }
    if (auto directory = ensure_private_directory(parent); !directory) return directory;

    struct stat status {};
    if (status_no_follow(path, status)) {
        if (!S_ISREG(status.st_mode)) return fail(unsafe_trust_path());
    } else if (errno != ENOENT) {
        return fail(state_io());
    }

    auto text = serialize_trust_store(store);
    if (!text) return fail(text.error());

    UniqueFd file;
    std::filesystem::path temp_path;
    for (int attempt = 0; attempt < trust_temp_attempts && !file.valid(); ++attempt) {
        temp_path = parent / trust_temp_name(static_cast<long>(::getpid()), attempt);
        if (auto created = create_private_file(temp_path)) file = std::move(*created);
    }
    if (!file.valid()) return fail(LauncherError(msg::trust_temp_failed));

    // Set up only after this call has created the file, so a name it failed to create is not
    // unlinked.
    PendingTrustFile pending(temp_path);
    // The data is flushed before the rename, otherwise a crash could leave the final name on
    // incomplete contents. The close is checked too, as it can report a late write error.
    if (!write_synced(file.get(), *text) || !file.close()) return fail(state_io());
    // Both names are in the same folder, so the rename replaces the old store in one step and a
    // reader sees either the old or the new contents.
    if (::rename(pending.path().c_str(), path.c_str()) != 0) return fail(state_io());
    pending.commit();
    // Flushes the folder entry so that the rename itself survives a crash. A failure here is
    // reported although the new store is already in place.
    if (!sync_directory(parent)) return fail(state_io());
    return {};
}

namespace {

// The store's folder made private and locked for one load-change-save.
Result<UniqueFd, LauncherError> lock_store_folder(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    if (path.empty() || !path.has_relative_path() || parent.empty()) {
        return fail(LauncherError(msg::trust_store_no_parent));
    }
    if (auto directory = ensure_private_directory(parent); !directory) return fail(directory.error());
    return lock_directory(parent);
}

}  // namespace

Result<void, LauncherError> add_trust_decision(const std::filesystem::path& path, TrustRecord record) {
    if (auto valid = validate_record(record); !valid) return valid;
    // `lock` must live until the save returns. Released after the load, it would let another
    // process save in between and have its decision overwritten.
    auto lock = lock_store_folder(path);
    if (!lock) return fail(lock.error());
    auto store = load_trust_store(path);
    if (!store) return fail(store.error());
    if (auto trusted = store->trust(std::move(record)); !trusted) return trusted;
    return save_trust_store(path, *store);
}

Result<bool, LauncherError> remove_trust_decision(const std::filesystem::path& path, std::string_view sha256) {
    auto lock = lock_store_folder(path);
    if (!lock) return fail(lock.error());
    auto store = load_trust_store(path);
    if (!store) return fail(store.error());
    // An unknown digest yields false without rewriting the file, which keeps "nothing to remove"
    // apart from an error.
    if (store->get(sha256) == nullptr) return false;
    store->revoke(sha256);
    if (auto saved = save_trust_store(path, *store); !saved) return fail(saved.error());
    return true;
}

}  // namespace kst
