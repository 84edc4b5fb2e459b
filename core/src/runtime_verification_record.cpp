/*
 * Keeps the digests of an earlier scan in a text file, so that a later scan can take over the
 * digest of a file whose stamp has not changed instead of hashing it again. Saving turns the
 * scanned entries into one line each, between lines that bind the record to a root and a manifest
 * and a last line with a checksum, and puts the text in place by renaming a temporary file.
 * Applying goes the other way: it checks the file, the checksum and the binding, then compares
 * line after line with the entries of the new scan. Both directions rely on the same order of
 * entries, and a record that fails a check changes no entry. The time passed in when saving
 * decides which digests are written at all, and is stored for comparison with the time of the
 * later run.
 */
#include "kst/runtime_verification_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "kst/file_util.hpp"
#include "kst/sha256.hpp"

namespace kst {
namespace {

// Compared as a whole line when read, so a record that starts with any other text is refused.
constexpr std::string_view header_line = "kestrune-runtime-record 1";
// Holds its own trailing space, unlike the keywords below: the 4 in the size of the end line
// counts it.
constexpr std::string_view end_keyword = "end ";
// Fills the digest field of a file without a usable digest, so that each file line has the same
// number of fields.
constexpr std::string_view no_digest = "-";
// The first word of each line after the header, written and read alike.
constexpr std::string_view root_keyword = "root";
constexpr std::string_view manifest_keyword = "manifest";
constexpr std::string_view verified_keyword = "verified";
constexpr std::string_view directory_keyword = "directory";
constexpr std::string_view symlink_keyword = "symlink";
constexpr std::string_view file_keyword = "file";
constexpr int temp_attempts = 16;
constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

// ---- Text ------------------------------------------------------------------

bool needs_escape(unsigned char byte) { return byte <= 0x20 || byte == 0x7F || byte == '%'; }

// Spaces separate fields and line feeds separate lines, so neither may appear in a path as it is.
// The percent sign is escaped too, or a name that contains "%20" could not be told from one with a
// space: "a b%" becomes "a%20b%25". Bytes from 0x80 up pass unchanged, which keeps paths that are
// not valid UTF-8 intact.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (needs_escape(byte)) {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
}

// Takes upper-case digits only, as append_escaped writes them, so "%2f" is no second spelling of
// "%2F".
std::optional<int> hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// The exact inverse of append_escaped: any other spelling is refused.
std::optional<std::string> unescape(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            if (needs_escape(static_cast<unsigned char>(field[i]))) return std::nullopt;
            text.push_back(field[i]);
            continue;
        }
        // The percent sign and two digits must all be left, which keeps the two reads below inside
        // the field.
        if (field.size() - i < 3) return std::nullopt;
        const auto high = hex_value(field[i + 1]);
        const auto low = hex_value(field[i + 2]);
        if (!high || !low) return std::nullopt;
        const auto byte = static_cast<unsigned char>(*high * 16 + *low);
        // An escape is valid only for a byte that needs one: "%41" would give "A", which
        // append_escaped writes bare.
        if (!needs_escape(byte)) return std::nullopt;
        text.push_back(static_cast<char>(byte));
        // Steps over the two digits; the loop's own increment then moves on to the next character.
        i += 2;
    }
    return text;
}

// Writes the separating space as well, so calls can simply follow each other. The longest 64-bit
// value, -9223372036854775808, takes 20 characters, so the conversion always fits the buffer and
// its error needs no check.
template <typename Number>
void append_number(std::string& out, Number value) {
    std::array<char, 24> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.push_back(' ');
    out.append(buffer.data(), end);
}

// The number must fill the whole field: "12x" stops early and is refused, as are an empty field, a
// leading plus sign, a minus sign for an unsigned type and a value out of range.
template <typename Number>
std::optional<Number> parse_number(std::string_view field) {
    Number value{};
    if (field.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    return value;
}

// Splits a line at single spaces into at most `fields.size()` fields; none
// when it has another number of fields.
template <std::size_t N>
bool split_fields(std::string_view line, std::size_t expected, std::array<std::string_view, N>& fields) {
    std::size_t count = 0;
    for (;;) {
        const std::size_t space = line.find(' ');
        // Tested before the write below, so a line with too many fields never writes past the
        // array, provided that `expected` is no larger than N. Two spaces in a row make an empty
        // field, which counts like any other.
        if (count == expected) return false;
        fields[count++] = line.substr(0, space);
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return count == expected;
}

// Takes the next line (without its line feed); none at the end of the text.
std::optional<std::string_view> next_line(std::string_view& text) {
    const std::size_t feed = text.find('\n');
    // A rest without a line feed is not taken as a line and stays in `text`.
    if (feed == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed + 1);
    return line;
}

// ---- Time ------------------------------------------------------------------

using Instant = std::pair<std::int64_t, std::int64_t>;  // seconds, nanoseconds in 0..999,999,999

// Expects the time's nanoseconds in 0..999,999,999 and returns them in that range, since Instants
// are compared as pairs. Taking 10,000,000 ns from 5 s and 3,000,000 ns leaves -7,000,000, so a
// second is borrowed: 4 s and 993,000,000 ns.
Instant earlier_by(platform::FileTime time, std::int64_t nanoseconds) {
    std::int64_t seconds = time.seconds - nanoseconds / nanoseconds_per_second;
    std::int64_t rest = time.nanoseconds - nanoseconds % nanoseconds_per_second;
    if (rest < 0) {
        rest += nanoseconds_per_second;
        --seconds;
    }
    return {seconds, rest};
}

// Whether any later change of the file must give it another change time.
// Change times are as fine as the file system keeps them: with nanoseconds,
// they come from the clock that `began` was read from (a margin of 10 ms
// covers the coarsest of such file systems); a whole second may be all a file
// system keeps (two seconds on some), so such a stamp needs that much room.
bool settled(const RuntimeFileStamp& stamp, platform::FileTime began) {
    // With `began` at 100 s and 500,000,000 ns, a stamp of 98 s and 0 ns is settled and one of 99
    // s and 0 ns is not; one of 100 s and 495,000,000 ns is not either, as it is only 5 ms old. A
    // fine-grained stamp that happens to have zero nanoseconds just gets the wider margin, which
    // costs at most another hashing.
    const std::int64_t margin = stamp.ctime_nanoseconds == 0 ? 2 * nanoseconds_per_second : 10'000'000;
    return Instant{stamp.ctime_seconds, stamp.ctime_nanoseconds} < earlier_by(began, margin);
}

// ---- Entries ---------------------------------------------------------------

void append_entry(std::string& text, const RuntimeEntry& entry, platform::FileTime began) {
    switch (entry.kind) {
        case RuntimeEntryKind::directory:
            text += directory_keyword;
            text.push_back(' ');
            append_escaped(text, entry.relative_path);
            break;
        case RuntimeEntryKind::symlink:
            text += symlink_keyword;
            text.push_back(' ');
            append_escaped(text, entry.relative_path);
            text.push_back(' ');
            append_escaped(text, entry.link_text);
            break;
        case RuntimeEntryKind::file: {
            const RuntimeFileStamp& stamp = entry.stamp;
            text += file_keyword;
            text.push_back(' ');
            append_escaped(text, entry.relative_path);
            append_number(text, stamp.device);
            append_number(text, stamp.inode);
            append_number(text, stamp.size);
            append_number(text, stamp.mode);
            append_number(text, stamp.mtime_seconds);
            append_number(text, stamp.mtime_nanoseconds);
            append_number(text, stamp.ctime_seconds);
            append_number(text, stamp.ctime_nanoseconds);
            text.push_back(' ');
            // A file changed shortly before the scan could change again and keep the same stamp.
            // Its digest is left out, so the next run finds none for it and hashes the file again.
            text += valid_sha256(entry.sha256) && settled(stamp, began) ? std::string_view(entry.sha256) : no_digest;
            break;
        }
    }
    text.push_back('\n');
}

// The fields must come in the order append_entry writes them: device, inode, size, mode, then the
// seconds and nanoseconds of the modification and of the change time.
std::optional<RuntimeFileStamp> parse_stamp(std::span<const std::string_view, 8> fields) {
    const auto device = parse_number<std::uint64_t>(fields[0]);
    const auto inode = parse_number<std::uint64_t>(fields[1]);
    const auto size = parse_number<std::int64_t>(fields[2]);
    const auto mode = parse_number<std::uint32_t>(fields[3]);
    const auto mtime_seconds = parse_number<std::int64_t>(fields[4]);
    const auto mtime_nanoseconds = parse_number<std::int64_t>(fields[5]);
    const auto ctime_seconds = parse_number<std::int64_t>(fields[6]);
    const auto ctime_nanoseconds = parse_number<std::int64_t>(fields[7]);
    if (!device || !inode || !size || !mode || !mtime_seconds || !mtime_nanoseconds || !ctime_seconds ||
        !ctime_nanoseconds) {
        return std::nullopt;
    }
    return RuntimeFileStamp{*device,           *inode, *size, *mode, *mtime_seconds, *mtime_nanoseconds, *ctime_seconds,
                            *ctime_nanoseconds};
}

// Compares one entry line with the scanned entry; a file's recorded digest,
// when its stamp is unchanged, goes to `digest` (left empty otherwise).
bool entry_matches(std::string_view line, const RuntimeEntry& entry, std::string_view& digest) {
    // The digest set below is a view into `line`, so it is valid only as long as the record's
    // text.
    digest = {};
    std::array<std::string_view, 12> fields{};
    switch (entry.kind) {
        case RuntimeEntryKind::directory: {
            if (!split_fields(line, 2, fields) || fields[0] != directory_keyword) return false;
            // A field that does not unescape gives no value, which equals no path, so a malformed
            // line is a mismatch.
            return unescape(fields[1]) == entry.relative_path;
        }
        case RuntimeEntryKind::symlink: {
            if (!split_fields(line, 3, fields) || fields[0] != symlink_keyword) return false;
            return unescape(fields[1]) == entry.relative_path && unescape(fields[2]) == entry.link_text;
        }
        case RuntimeEntryKind::file: {
            if (!split_fields(line, 11, fields) || fields[0] != file_keyword) return false;
            if (unescape(fields[1]) != entry.relative_path) return false;
            // A file line has 11 fields: the keyword at 0, the path at 1, the eight stamp numbers
            // at 2 to 9 and the digest at 10.
            const auto stamp = parse_stamp(std::span<const std::string_view, 8>(fields.data() + 2, 8));
            const std::string_view recorded = fields[10];
            if (!stamp || (recorded != no_digest && !valid_sha256(recorded))) return false;
            // A changed stamp is no mismatch: the line still belongs to this entry, and only this
            // one file loses its recorded digest. A wrong path or a malformed field, in contrast,
            // makes the caller refuse the whole record.
            if (*stamp == entry.stamp && recorded != no_digest) digest = recorded;
            return true;
        }
    }
    return false;
}

// ---- Files -----------------------------------------------------------------

std::optional<std::string> read_record_file(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) return std::nullopt;
    struct stat status {};
    // Asked of the open descriptor, not of the path, so the checks below concern the very file
    // that is read.
    if (!status_of(file->get(), status)) return std::nullopt;
    // Only a record that nobody else could have written is used.
    if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) return std::nullopt;
    // Checked before the reservation below, which bounds the memory that an oversized file can
    // claim.
    if (static_cast<std::uint64_t>(status.st_size) > max_runtime_record_bytes) return std::nullopt;
    std::string text;
    text.reserve(static_cast<std::size_t>(status.st_size));
    // The file may have grown since its size was taken. Allowing one byte past the limit lets the
    // next check tell a text that is too long from one that just fits.
    if (!read_up_to(file->get(), max_runtime_record_bytes + 1, text)) return std::nullopt;
    if (text.size() > max_runtime_record_bytes) return std::nullopt;
    return text;
}

// Deletes the temporary file unless it was renamed into place.
class PendingFile {
public:
    explicit PendingFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~PendingFile() {
        if (!committed_) ::unlink(path_.c_str());
    }
    // A copy would delete the same name a second time, or delete it although the other one was
    // committed.
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    void commit() { committed_ = true; }

private:
    std::filesystem::path path_;
    bool committed_ = false;
};

}  // namespace

// The order of the lines is the format: apply_runtime_record_text reads them back in exactly this
// order and does not search for keywords.
std::string runtime_record_text(const RuntimeRecordBinding& binding, std::span<const RuntimeEntry> entries,
                                platform::FileTime began) {
    std::string text;
    text.reserve(256 + entries.size() * 160);
    text += header_line;
    text.push_back('\n');
    text += root_keyword;
    text.push_back(' ');
    append_escaped(text, binding.runtime_root.native());
    text.push_back('\n');
    text += manifest_keyword;
    text.push_back(' ');
    append_escaped(text, binding.tree_sha256);
    text.push_back('\n');
    text += verified_keyword;
    append_number(text, began.seconds);
    append_number(text, began.nanoseconds);
    text.push_back('\n');
    for (const RuntimeEntry& entry : entries) append_entry(text, entry, began);
    // Taken before the end keyword is added, so it covers every line above including the last line
    // feed; the reader hashes the same range.
    const std::string checksum = sha256_hex(text);
    text += end_keyword;
    text += checksum;
    text.push_back('\n');
    return text;
}

// Works all or nothing: on false the entries are as they were passed in. True means that the
// record fits this tree, not that any digest was filled in, so the caller still has to hash the
// files left without one.
bool apply_runtime_record_text(std::string_view text, const RuntimeRecordBinding& binding,
                               std::span<RuntimeEntry> entries, platform::FileTime now) {
    // The last line seals everything before it.
    constexpr std::size_t end_line_size = 4 + 64 + 1;
    // The end line is 69 bytes with its line feed. A shorter text is refused here because the
    // subtraction below would wrap around.
    if (text.size() < end_line_size || text.back() != '\n') return false;
    std::string_view body = text.substr(0, text.size() - end_line_size);
    const std::string_view end_line = text.substr(body.size(), end_line_size - 1);
    // The end line must start a line of its own and not be the tail of a longer one.
    if (!body.empty() && body.back() != '\n') return false;
    if (!end_line.starts_with(end_keyword) || end_line.substr(end_keyword.size()) != sha256_hex(body)) return false;

    if (next_line(body) != header_line) return false;
    const auto root = next_line(body);
    std::array<std::string_view, 2> root_fields{};
    if (!root || !split_fields(*root, 2, root_fields) || root_fields[0] != root_keyword ||
        unescape(root_fields[1]) != binding.runtime_root.native()) {
        return false;
    }
    const auto manifest = next_line(body);
    std::array<std::string_view, 2> manifest_fields{};
    if (!manifest || !split_fields(*manifest, 2, manifest_fields) || manifest_fields[0] != manifest_keyword ||
        manifest_fields[1] != binding.tree_sha256) {
        return false;
    }
    const auto verified = next_line(body);
    std::array<std::string_view, 3> time_fields{};
    if (!verified || !split_fields(*verified, 3, time_fields) || time_fields[0] != verified_keyword) return false;
    const auto seconds = parse_number<std::int64_t>(time_fields[1]);
    const auto nanoseconds = parse_number<std::int64_t>(time_fields[2]);
    // A clock set back since then could hand a later change an old change time.
    if (!seconds || !nanoseconds || Instant{*seconds, *nanoseconds} > Instant{now.seconds, now.nanoseconds}) {
        return false;
    }

    // Digests are collected first and stored only after the last check, so a mismatch at a late
    // entry leaves no earlier entry filled in.
    std::vector<std::pair<std::size_t, std::string_view>> known;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto line = next_line(body);
        std::string_view digest;
        // Line n is compared with entry n only. An entry added, removed or renamed shifts or
        // breaks the pairing, and the whole record is refused.
        if (!line || !entry_matches(*line, entries[index], digest)) return false;
        if (!digest.empty()) known.emplace_back(index, digest);
    }
    // Lines left over stand for entries that the scan no longer found.
    if (!body.empty()) return false;
    for (const auto& [index, digest] : known) entries[index].sha256 = std::string(digest);
    return true;
}

// A record that cannot be read counts the same as one that does not fit: the caller gets false and
// hashes the files itself. The text needs to live only for this call, because the digests are
// copied into the entries.
bool apply_runtime_record(const std::filesystem::path& record_path, const RuntimeRecordBinding& binding,
                          std::span<RuntimeEntry> entries, platform::FileTime now) {
    const auto text = read_record_file(record_path);
    return text && apply_runtime_record_text(*text, binding, entries, now);
}

Result<void, LauncherError> save_runtime_record(const std::filesystem::path& record_path,
                                                const RuntimeRecordBinding& binding,
                                                std::span<const RuntimeEntry> entries, platform::FileTime began) {
    const std::filesystem::path parent = record_path.parent_path();
    struct stat status {};
    // A bare file name has no parent path and is refused, and so is a parent that is itself a
    // symbolic link, since its status is taken without following it.
    if (parent.empty() || !status_no_follow(parent, status) || !S_ISDIR(status.st_mode)) return fail(state_io());
    const std::string text = runtime_record_text(binding, entries, began);

    UniqueFd file;
    std::filesystem::path temp_path;
    // Each round tries another name: for a record called "runtime" and process 321,
    // ".runtime.321.0.tmp" up to ".runtime.321.15.tmp". The name lies in the record's own
    // directory because a rename cannot cross file systems.
    for (int attempt = 0; attempt < temp_attempts && !file.valid(); ++attempt) {
        temp_path = parent / ("." + record_path.filename().string() + "." + std::to_string(::getpid()) + "." +
                              std::to_string(attempt) + ".tmp");
        if (auto created = create_private_file(temp_path)) file = std::move(*created);
    }
    if (!file.valid()) return fail(state_io());

    // Set up only once the file has been created, so a failed creation never deletes a file that
    // this call did not make.
    PendingFile pending(temp_path);
    // The contents must reach storage before the rename; otherwise a crash could leave the
    // record's name on an incomplete file.
    if (!write_all(file.get(), text) || ::fsync(file.get()) != 0 || !file.close()) return fail(state_io());
    // Replaces an existing record in one step: a reader opens either the old text or the new one,
    // never a mixture.
    if (::rename(temp_path.c_str(), record_path.c_str()) != 0) return fail(state_io());
    // The temporary name is gone after the rename, so there is nothing left for the guard to
    // delete.
    pending.commit();
    // Makes the rename itself durable. A failure here is reported although the new record is
    // already in place.
    if (!sync_directory(parent)) return fail(state_io());
    return {};
}

}  // namespace kst
