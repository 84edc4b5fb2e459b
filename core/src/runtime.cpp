/*
 * Checks an installed runtime directory against a manifest, and can produce such a manifest from a
 * directory. Manifest text is parsed strictly and then validated as a whole. Verification first
 * compares each listed file with its digest, then hashes the entire tree in a fixed order and
 * compares the digest and the entry counts. Describing a runtime uses the same tree digest and the
 * same validation, so both directions follow one set of rules. A change to the order or the byte
 * format of the tree digest invalidates existing manifests.
 */
#include "kst/runtime.hpp"
#include "kst/utf8.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "kst/file_util.hpp"
#include "kst/strict_json.hpp"

namespace kst {
namespace {

// Splits a relative path into its components, skipping empty ones (repeated
// or trailing separators) and "." so that "bin//./wine" reads as bin, wine.
class ComponentCursor {
public:
    // Holds a view only, so the text must outlive the cursor and the components it hands out.
    explicit ComponentCursor(std::string_view text) : text_(text) {}

    bool next(std::string_view& component) {
        while (position_ < text_.size()) {
            std::size_t end = text_.find('/', position_);
            if (end == std::string_view::npos) end = text_.size();
            component = text_.substr(position_, end - position_);
            // This can step one past the end of the text, which the loop condition then treats as
            // finished. A ".." is handed out like any other name.
            position_ = end + 1;
            if (!component.empty() && component != ".") return true;
        }
        return false;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// The components of a relative path joined by single separators: one text per
// path, whatever separators it was written with.
std::string normalized_path(std::string_view text) {
    // "bin//./wine" becomes "bin/wine", and text without a real component, such as "./", becomes
    // empty. A leading separator is lost too, so absolute paths are not told apart here.
    std::string result;
    ComponentCursor cursor(text);
    std::string_view component;
    while (cursor.next(component)) {
        if (!result.empty()) result.push_back('/');
        result.append(component);
    }
    return result;
}


// Resolves all links and needs the whole path to exist, so a dangling link gives none.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    std::error_code error;
    auto result = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return result;
}

// Whether `candidate` equals `root` or lies below it, compared component by
// component (so /rt-other is not inside /rt). Both are canonical.
bool path_within(const std::filesystem::path& candidate, const std::filesystem::path& root) {
    auto c = candidate.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c) {
        if (r->empty()) continue;  // a trailing separator on the root adds nothing
        // A candidate that ends before the root does is above it or elsewhere: "/a" is not within
        // "/a/b".
        if (c == candidate.end() || *c != *r) return false;
    }
    return true;
}

// The root itself must be a real directory, not a link to one, though links higher up in its path
// are resolved.
std::optional<std::filesystem::path> canonical_directory_root(const std::filesystem::path& root) {
    struct stat status {};
    if (!status_no_follow(root, status) || !S_ISDIR(status.st_mode)) return std::nullopt;
    return canonical_path(root);
}

std::optional<std::string> read_link_text(const std::filesystem::path& path, const struct stat& status) {
    // One byte more than the reported size shows whether the link changed.
    std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
    // readlink cuts long text without an error and adds no terminator. For a reported size of 7
    // the buffer holds 8 bytes, so a result of 8 may be cut off and is refused.
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0 || static_cast<std::size_t>(length) >= text.size()) return std::nullopt;
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The remainder of `child` below `root`, or none when it is not below it or
// is anything but plain names.
std::optional<std::string_view> relative_below(const std::filesystem::path& root, const std::filesystem::path& child) {
    // Compares the text as written and resolves nothing, so `child` has to be built by appending
    // to this same `root`. The result is a view into `child` and is valid only as long as that
    // path lives.
    const std::string& root_text = root.native();
    const std::string& child_text = child.native();
    if (root_text.empty() || child_text.size() <= root_text.size()) return std::nullopt;
    if (child_text.compare(0, root_text.size(), root_text) != 0) return std::nullopt;
    std::string_view rest(child_text);
    rest.remove_prefix(root_text.size());
    // Below "/rt" the rest of "/rt-other/x" starts with "-" and is refused. A root such as "/"
    // already ends in the separator, so there is none left to strip.
    if (root_text.back() != '/') {
        if (rest.front() != '/') return std::nullopt;
        rest.remove_prefix(1);
    }
    if (rest.empty()) return std::nullopt;
    std::size_t start = 0;
    // The bound includes the end of the text so that a trailing separator shows up as an empty
    // component: for "a/" the second round starts at 2, the size, and refuses it.
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view component = rest.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return std::nullopt;
        start = end + 1;
    }
    return rest;
}

// Lists one directory, names only; "." and ".." are left out. Stops with a
// failure as soon as the names would take the tree past `room` entries.
bool list_directory(const std::filesystem::path& directory, std::size_t room, std::vector<std::string>& names) {
    DIR* handle = ::opendir(directory.c_str());
    if (handle == nullptr) return false;
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it has to be cleared before the call.
        errno = 0;
        const dirent* entry = ::readdir(handle);
        if (entry == nullptr) {
            ok = errno == 0;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // Checked before adding, so exactly `room` names are accepted and the next one fails the
        // listing.
        if (names.size() >= room) {
            ok = false;
            break;
        }
        names.emplace_back(name);
    }
    ::closedir(handle);
    return ok;
}

// Writes the decimal digits from the back of the buffer, so 305 is stored as 5, 0, 3 and reads
// correctly from `position`. The largest 64-bit value has 20 digits and fits. The view points into
// `buffer` and is overwritten by the next call with it.
std::string_view size_text(std::uint64_t value, std::array<char, 24>& buffer) {
    std::size_t position = buffer.size();
    // The body runs at least once so that zero gives "0" and not an empty text.
    do {
        buffer[--position] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return {buffer.data() + position, buffer.size() - position};
}

// Both sides are normalized, so "bin//wine" finds an entry written "bin/wine". The pointer refers
// into the manifest and must not outlive it or a change to its files.
const RuntimeFile* find_file(const RuntimeManifest& manifest, std::string_view relative_path) {
    const std::string wanted = normalized_path(relative_path);
    for (const auto& file : manifest.files) {
        if (normalized_path(file.relative_path) == wanted) return &file;
    }
    return nullptr;
}

bool names_executable_file(const RuntimeManifest& manifest, std::string_view relative_path) {
    // Any entry for the path will do as long as it is marked executable;
    // duplicates are refused earlier, so there is at most one.
    const RuntimeFile* file = find_file(manifest, relative_path);
    return file != nullptr && file->executable;
}

// Checks one pinned file against the tree: inside the root, a regular file
// with exactly the pinned bytes and, when asked, an execute bit.
Result<void, LauncherError> check_pinned_file(const std::filesystem::path& runtime_root,
                                              const std::filesystem::path& canonical_root, const RuntimeFile& file) {
    const std::filesystem::path joined = runtime_root / file.relative_path;
    // The pinned name may pass through links; resolving it first shows whether it ends up outside
    // the root before its contents are read.
    const auto canonical = canonical_path(joined);
    if (!canonical || !path_within(*canonical, canonical_root)) return fail(runtime_integrity());
    const auto digest = digest_file(joined);
    if (!digest) return fail(runtime_integrity());
    if (digest->sha256 != file.sha256 || digest->size_bytes != file.size_bytes) return fail(runtime_integrity());
    if (file.executable) {
        // There are two ways to fail here: the mode could not be read, or it has no execute bit.
        // The reverse is not checked, so a file pinned as not executable passes with the bit set;
        // the tree digest covers that difference.
        const auto executable = is_executable(joined);
        if (!executable || !*executable) return fail(runtime_integrity());
    }
    return {};
}

// Checks only that the members are present with the right types; ranges, path rules and duplicates
// are left to validate_manifest.
Result<RuntimeFile, LauncherError> parse_runtime_file(const nlohmann::json& entry) {
    if (!entry.is_object()) return fail(invalid_manifest());
    auto relative_path = strict_json::string_member(entry, "relative_path");
    auto sha256 = strict_json::string_member(entry, "sha256");
    const auto size_bytes = strict_json::u64_member(entry, "size_bytes");
    const auto executable = strict_json::bool_member(entry, "executable");
    if (!relative_path || !sha256 || !size_bytes || !executable) return fail(invalid_manifest());
    return RuntimeFile{std::move(*relative_path), std::move(*sha256), *size_bytes, *executable};
}

}  // namespace

LauncherError invalid_manifest() {
    return LauncherError(LauncherErrorCode::invalid_runtime_manifest, msg::runtime_manifest_invalid);
}

LauncherError runtime_integrity() {
    return LauncherError(LauncherErrorCode::runtime_integrity_failed, msg::runtime_integrity);
}

// Orders by component and not by raw text: "a/b" comes before "a-b" because "a" is a prefix of
// "a-b", although the byte "-" sorts before "/". The tree digest depends on this order.
bool runtime_path_less(std::string_view left, std::string_view right) {
    ComponentCursor left_cursor(left);
    ComponentCursor right_cursor(right);
    std::string_view left_component;
    std::string_view right_component;
    for (;;) {
        const bool left_more = left_cursor.next(left_component);
        const bool right_more = right_cursor.next(right_component);
        // When one path runs out first it is the smaller one, so a directory precedes its
        // contents. If both run out they are equal and the answer is false, as std::sort requires
        // of its comparison.
        if (!left_more || !right_more) return !left_more && right_more;
        // char_traits<char> compares as unsigned bytes, which is the order wanted.
        const int order = left_component.compare(right_component);
        if (order != 0) return order < 0;
    }
}

// Two paths are the same when neither sorts before the other, so "bin//wine" and "./bin/wine" are
// equal here.
bool same_runtime_path(std::string_view left, std::string_view right) {
    return !runtime_path_less(left, right) && !runtime_path_less(right, left);
}

Result<RuntimeManifest, LauncherError> parse_runtime_manifest(std::string_view text) {
    const auto document = strict_json::parse(text);
    if (!document || !document->is_object()) return fail(invalid_manifest());
    const nlohmann::json& object = *document;

    RuntimeManifest manifest;
    auto schema = strict_json::string_member(object, "schema");
    auto provider_id = strict_json::string_member(object, "provider_id");
    auto provider_version = strict_json::string_member(object, "provider_version");
    auto runtime_architecture = strict_json::string_member(object, "runtime_architecture");
    // This pointer and `files` refer to values inside `document`, which therefore has to stay
    // alive until both loops are done.
    const auto* hosts = strict_json::array_member(object, "supported_host_architectures");
    auto wine = strict_json::string_member(object, "wine_relative_path");
    auto wineserver = strict_json::string_member(object, "wineserver_relative_path");
    const auto* files = strict_json::array_member(object, "files");
    auto tree_sha256 = strict_json::string_member(object, "tree_sha256");
    const auto regular_files = strict_json::u64_member(object, "regular_file_count");
    const auto symlinks = strict_json::u64_member(object, "symlink_count");
    const auto directories = strict_json::u64_member(object, "directory_count");
    if (!schema || !provider_id || !provider_version || !runtime_architecture || hosts == nullptr || !wine ||
        !wineserver || files == nullptr || !tree_sha256 || !regular_files || !symlinks || !directories) {
        return fail(invalid_manifest());
    }
    for (const auto& host : *hosts) {
        if (!host.is_string()) return fail(invalid_manifest());
        manifest.supported_host_architectures.push_back(host.get<std::string>());
    }
    manifest.files.reserve(files->size());
    for (const auto& entry : *files) {
        auto file = parse_runtime_file(entry);
        if (!file) return fail(file.error());
        manifest.files.push_back(std::move(*file));
    }
    manifest.schema = std::move(*schema);
    manifest.provider_id = std::move(*provider_id);
    manifest.provider_version = std::move(*provider_version);
    manifest.runtime_architecture = std::move(*runtime_architecture);
    manifest.wine_relative_path = std::move(*wine);
    manifest.wineserver_relative_path = std::move(*wineserver);
    manifest.tree_sha256 = std::move(*tree_sha256);
    manifest.regular_file_count = *regular_files;
    manifest.symlink_count = *symlinks;
    manifest.directory_count = *directories;

    // Callers receive a manifest only after this check, so a successful result satisfies all the
    // rules there.
    if (auto valid = validate_manifest(manifest); !valid) return fail(valid.error());
    return manifest;
}

Result<RuntimeManifest, LauncherError> load_runtime_manifest(const std::filesystem::path& manifest_path) {
    auto file = open_regular_file(manifest_path);
    if (!file) return fail(invalid_manifest());
    struct stat status {};
    if (!status_of(file->get(), status)) return fail(invalid_manifest());
    // The sign is checked before the conversion to unsigned. An oversized file is refused before
    // any of it is read.
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > max_runtime_manifest_bytes) {
        return fail(invalid_manifest());
    }
    // One byte past the limit tells a file that grew after the size check.
    std::string text;
    if (!read_up_to(file->get(), max_runtime_manifest_bytes + 1, text)) return fail(invalid_manifest());
    file->reset();
    // A longer text is refused outright rather than parsed from its first part.
    if (text.size() > max_runtime_manifest_bytes) return fail(invalid_manifest());
    return parse_runtime_manifest(text);
}

bool is_supported_provider_version(std::string_view version) {
    if (version == supported_provider_version) return true;
#ifdef __linux__
    // Debian's own revisions of the same upstream release, e.g. "8.0~repack-4"
    // or a stable update "8.0~repack-4+deb12u1".
    constexpr std::string_view debian_wine = "8.0~repack-";
    // The prefix is 11 characters long and at least one more must follow, with 64 as the limit for
    // the whole text. A second dash, as in "8.0~repack-4-1", is refused by the character check
    // below.
    if (version.size() <= debian_wine.size() || version.size() > 64 || !version.starts_with(debian_wine)) return false;
    return std::all_of(version.begin() + static_cast<std::ptrdiff_t>(debian_wine.size()), version.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '+' || c == '~';
    });
#else
    return false;
#endif
}

// The order matters at the end: duplicates are ruled out before the two programs are looked up, so
// each lookup has one possible answer.
Result<void, LauncherError> validate_manifest(const RuntimeManifest& manifest) {
    if (manifest.schema != runtime_manifest_schema || manifest.provider_id.empty() ||
        !is_supported_provider_version(manifest.provider_version) ||
        manifest.runtime_architecture != supported_runtime_architecture ||
        manifest.supported_host_architectures.empty() || manifest.files.empty()) {
        return fail(invalid_manifest());
    }
    if (!valid_sha256(manifest.tree_sha256) || manifest.regular_file_count == 0) return fail(invalid_manifest());
    // These paths are later joined to the runtime root, so their form is checked before any use.
    if (!safe_relative_path(manifest.wine_relative_path) || !safe_relative_path(manifest.wineserver_relative_path)) {
        return fail(invalid_manifest());
    }
    std::set<std::string> seen;
    for (const auto& file : manifest.files) {
        // Empty files cannot be pinned; they can still be part of the tree, where the tree digest
        // covers them.
        if (!safe_relative_path(file.relative_path) || !valid_sha256(file.sha256) || file.size_bytes == 0) {
            return fail(invalid_manifest());
        }
        // The normalized text is the key, so "bin/wine" and "bin//wine" count as a duplicate even
        // though the strings differ.
        if (!seen.insert(normalized_path(file.relative_path)).second) return fail(invalid_manifest());
    }
    if (!names_executable_file(manifest, manifest.wine_relative_path) ||
        !names_executable_file(manifest, manifest.wineserver_relative_path)) {
        return fail(invalid_manifest());
    }
    return {};
}

// The host check comes before any access to the runtime's files, so an unsupported machine gets
// its own error and not an integrity failure. The listed files are hashed twice, once on their own
// and once within the tree.
Result<VerifiedRuntime, LauncherError> verify_runtime(const std::filesystem::path& runtime_root,
                                                      const RuntimeManifest& manifest,
                                                      std::string_view host_architecture) {
    if (auto valid = validate_manifest(manifest); !valid) return fail(valid.error());
    const auto& hosts = manifest.supported_host_architectures;
    if (std::find(hosts.begin(), hosts.end(), host_architecture) == hosts.end()) {
        return fail(LauncherError(LauncherErrorCode::unsupported_host_architecture, msg::runtime_host));
    }
    const auto canonical_root = canonical_directory_root(runtime_root);
    if (!canonical_root) return fail(runtime_integrity());

    for (const auto& file : manifest.files) {
        if (auto checked = check_pinned_file(runtime_root, *canonical_root, file); !checked) {
            return fail(checked.error());
        }
    }

    auto summary = digest_runtime_tree(runtime_root);
    if (!summary) return fail(summary.error());
    // The tree digest also catches files that were added, removed or renamed without being listed
    // in the manifest.
    if (summary->tree_sha256 != manifest.tree_sha256 || summary->regular_file_count != manifest.regular_file_count ||
        summary->symlink_count != manifest.symlink_count || summary->directory_count != manifest.directory_count) {
        return fail(runtime_integrity());
    }

    // The values are matched to the members by position, so their order must follow the
    // declaration of the struct. The program paths use the root as it was passed in, not its
    // resolved form.
    return VerifiedRuntime{
        manifest.provider_id,
        manifest.provider_version,
        manifest.runtime_architecture,
        runtime_root / manifest.wine_relative_path,
        runtime_root / manifest.wineserver_relative_path,
        summary->tree_sha256,
    };
}

// Appends paths relative to `root`, in the order the system lists them; sorting is left to the
// caller. On failure `entries` keeps what was gathered so far.
Result<void, LauncherError> collect_runtime_entries(const std::filesystem::path& root,
                                                    const std::filesystem::path& directory,
                                                    std::vector<std::string>& entries) {
    // The whole listing is read (bounded by the entries still allowed) and the
    // directory closed before recursing, so a deep tree never holds one open
    // handle per level.
    std::vector<std::string> names;
    // Taking the minimum keeps the unsigned subtraction from wrapping: with the limit reached, the
    // room is 0 and a directory with any name in it fails.
    const std::size_t room = max_runtime_entries - std::min(entries.size(), max_runtime_entries);
    if (!list_directory(directory, room, names)) return fail(runtime_integrity());

    for (const auto& name : names) {
        // Has to be tested again for each name, because the recursion below adds entries after
        // `room` was computed.
        if (entries.size() >= max_runtime_entries) return fail(runtime_integrity());
        const std::filesystem::path child = directory / name;
        const auto relative = relative_below(root, child);
        if (!relative) return fail(runtime_integrity());
        struct stat status {};
        if (!status_no_follow(child, status)) return fail(runtime_integrity());
        // Stores a copy, since `relative` is only a view into `child`, which ends with this round.
        entries.emplace_back(*relative);
        // The status describes the entry itself, so a link to a directory is recorded but not
        // entered. That also rules out endless loops through links.
        if (S_ISDIR(status.st_mode)) {
            if (auto nested = collect_runtime_entries(root, child, entries); !nested) return fail(nested.error());
        }
    }
    return {};
}

// Ends each field with a zero byte and the record with a line feed, so a directory "bin" adds
// "directory", 0, "bin", 0, line feed. The zero bytes keep field boundaries distinct: "ab", "c"
// hashes differently from "a", "bc".
void update_tree_digest(Sha256& hasher, std::span<const std::string_view> fields) {
    static constexpr unsigned char zero[1] = {0};
    static constexpr unsigned char line_feed[1] = {0x0A};
    for (const auto field : fields) {
        hasher.update(field);
        hasher.update(std::span(zero));
    }
    hasher.update(std::span(line_feed));
}

Result<bool, LauncherError> is_executable(const std::filesystem::path& path) {
    struct stat status {};
    if (!status_no_follow(path, status)) return fail(runtime_integrity());
    // One execute bit for owner, group or others is enough: mode 0744 counts as executable, 0644
    // does not.
    return (status.st_mode & 0111) != 0;
}

// Hashes one record per entry below the root; the root itself adds none. An entry that is neither
// a directory, a link nor a regular file fails the whole digest.
Result<RuntimeTreeSummary, LauncherError> digest_runtime_tree(const std::filesystem::path& runtime_root) {
    const auto canonical_root = canonical_directory_root(runtime_root);
    if (!canonical_root) return fail(runtime_integrity());

    std::vector<std::string> entries;
    if (auto collected = collect_runtime_entries(runtime_root, runtime_root, entries); !collected) {
        return fail(collected.error());
    }
    // Listing order differs between file systems and installations, so without the sort equal
    // trees could give different digests.
    std::sort(entries.begin(), entries.end(), runtime_path_less);

    Sha256 hasher;
    RuntimeTreeSummary summary;
    std::array<char, 24> size_buffer{};
    for (const auto& relative : entries) {
        if (!valid_utf8(relative)) return fail(runtime_integrity());
        const std::filesystem::path joined = runtime_root / relative;
        struct stat status {};
        // The entry is examined again because only its name was kept from the walk; one that has
        // vanished since then is a failure.
        if (!status_no_follow(joined, status)) return fail(runtime_integrity());

        if (S_ISDIR(status.st_mode)) {
            ++summary.directory_count;
            const std::array<std::string_view, 2> fields{"directory", relative};
            update_tree_digest(hasher, fields);
        } else if (S_ISLNK(status.st_mode)) {
            const auto text = read_link_text(joined, status);
            // Absolute targets are refused even when they lead into the tree, since they would
            // stop fitting once the tree is moved.
            if (!text || text->empty() || !valid_utf8(*text) || text->front() == '/') return fail(runtime_integrity());
            const auto target = canonical_path(joined);
            // The end of the link must exist and lie within the root, so dangling links fail as
            // well.
            if (!target || !path_within(*target, *canonical_root)) return fail(runtime_integrity());
            ++summary.symlink_count;
            // The record holds the text of the link and not what it points to, so redirecting a
            // link changes the digest even if both targets have equal contents.
            const std::array<std::string_view, 3> fields{"symlink", relative, *text};
            update_tree_digest(hasher, fields);
        } else if (S_ISREG(status.st_mode)) {
            const auto digest = digest_file(joined);
            if (!digest) return fail(runtime_integrity());
            ++summary.regular_file_count;
            // Of the permission bits only this yes or no enters the digest: changing 0755 to 0700
            // leaves it as it was, changing it to 0644 does not.
            const std::string_view executable = (status.st_mode & 0111) != 0 ? "executable" : "not-executable";
            // The size is a view into size_buffer, so the record has to be hashed before the next
            // file reuses that buffer.
            const std::array<std::string_view, 5> fields{"file", relative, size_text(digest->size_bytes, size_buffer),
                                                         executable, digest->sha256};
            update_tree_digest(hasher, fields);
        } else {
            return fail(runtime_integrity());
        }
    }
    summary.tree_sha256 = hasher.hex_digest();
    return summary;
}

// Computes the digests and counts itself and takes the rest from the description. Nothing is
// written to disk; runtime_manifest_json turns the result into text.
Result<RuntimeManifest, LauncherError> describe_runtime(const std::filesystem::path& runtime_root,
                                                        const RuntimeDescription& description) {
    const auto canonical_root = canonical_directory_root(runtime_root);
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

    // The two programs are always pinned, ahead of the extra files. Naming one of them again among
    // the extras makes a duplicate, which the validation at the end refuses.
    std::vector<std::string> pinned{description.wine_relative_path, description.wineserver_relative_path};
    pinned.insert(pinned.end(), description.extra_files.begin(), description.extra_files.end());
    for (const auto& relative : pinned) {
        // The form of the path is checked before it is joined to the root, and the resolved place
        // afterwards, because a plain name can still be a link that leads outside.
        if (!valid_utf8(relative) || !safe_relative_path(relative)) return fail(invalid_manifest());
        const std::filesystem::path joined = runtime_root / relative;
        const auto canonical = canonical_path(joined);
        if (!canonical || !path_within(*canonical, *canonical_root)) return fail(runtime_integrity());
        const auto digest = digest_file(joined);
        if (!digest) return fail(runtime_integrity());
        const auto executable = is_executable(joined);
        if (!executable) return fail(executable.error());
        // The execute bit is recorded as found. If either program lacks it, validate_manifest
        // refuses the manifest.
        manifest.files.push_back(RuntimeFile{relative, digest->sha256, digest->size_bytes, *executable});
    }

    auto summary = digest_runtime_tree(runtime_root);
    if (!summary) return fail(summary.error());
    manifest.tree_sha256 = summary->tree_sha256;
    manifest.regular_file_count = summary->regular_file_count;
    manifest.symlink_count = summary->symlink_count;
    manifest.directory_count = summary->directory_count;

    // Rules that were not tested above, such as the supported version, a non-empty host list and
    // non-empty pinned files, take effect here.
    if (auto valid = validate_manifest(manifest); !valid) return fail(valid.error());
    return manifest;
}

// The ordered JSON type keeps members in the order they are inserted, so equal manifests give the
// same bytes. The member names must match those read by parse_runtime_manifest and
// parse_runtime_file.
std::string runtime_manifest_json(const RuntimeManifest& manifest) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& file : manifest.files) {
        nlohmann::ordered_json entry;
        entry["relative_path"] = file.relative_path;
        entry["sha256"] = file.sha256;
        entry["size_bytes"] = file.size_bytes;
        entry["executable"] = file.executable;
        files.push_back(std::move(entry));
    }
    nlohmann::ordered_json document;
    document["schema"] = manifest.schema;
    document["provider_id"] = manifest.provider_id;
    document["provider_version"] = manifest.provider_version;
    document["runtime_architecture"] = manifest.runtime_architecture;
    document["supported_host_architectures"] = manifest.supported_host_architectures;
    document["wine_relative_path"] = manifest.wine_relative_path;
    document["wineserver_relative_path"] = manifest.wineserver_relative_path;
    document["files"] = std::move(files);
    document["tree_sha256"] = manifest.tree_sha256;
    document["regular_file_count"] = manifest.regular_file_count;
    document["symlink_count"] = manifest.symlink_count;
    document["directory_count"] = manifest.directory_count;
    // Indents by two spaces and leaves non-ASCII characters unescaped. Invalid UTF-8 is replaced
    // rather than raising an exception, which would alter a name; describe_runtime therefore
    // checks its names beforehand.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace kst
