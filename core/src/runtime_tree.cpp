/*
 * Computes one digest for a whole directory tree. A scan lists the entries, sorts their paths and
 * records link texts and file stamps; a pool of threads then fills in each file's content hash; a
 * last pass feeds the entries in order to a single hasher and counts them by kind. The steps
 * depend on that order: hashing checks files against the scan's stamps, and the summary reads the
 * stored hashes. An entry of another type, or a change noticed on the way, fails the whole run.
 */
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kst/file_util.hpp"
#include "kst/path.hpp"
#include "kst/platform/system.hpp"
#include "kst/runtime_manifest.hpp"
#include "kst/runtime_tree.hpp"
#include "kst/utf8.hpp"

namespace kst {
namespace {

// True if owner, group or others may execute; whether this process may do so plays no part.
bool has_execute_bit(const struct stat& status) { return (status.st_mode & 0111) != 0; }

// readlink cuts long text silently and adds no terminator, so a filled buffer counts as failure.
// With a reported size of 5 the buffer holds 6: a length of 6 gives nullopt, 5 or less is the
// whole text.
std::optional<std::string> read_link_text(const std::filesystem::path& path, const struct stat& status) {
    // One byte more than the reported size shows whether the link changed.
    std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0 || static_cast<std::size_t>(length) >= text.size()) return std::nullopt;
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Lists one directory, names only; "." and ".." are left out. Stops with a
// failure as soon as the names would take the tree past `room` entries.
bool list_directory(const std::filesystem::path& directory, std::size_t room, std::vector<std::string>& names) {
    DIR* handle = ::opendir(directory.c_str());
    if (handle == nullptr) return false;
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(handle);
        if (entry == nullptr) {
            ok = errno == 0;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (names.size() >= room) {
            ok = false;
            break;
        }
        names.emplace_back(name);
    }
    ::closedir(handle);
    return ok;
}

// A small pool: hashing is bound by the processors, and more threads than
// there are of them only add memory and switching.
constexpr std::size_t max_hashing_workers = 4;

// Counts the processors this thread may run on, or falls back to hardware_concurrency, which may
// be 0. The clamp lifts 0 to 1: 16 processors give 3 workers for 3 files, 4 for 100 files and 1
// for none.
std::size_t hashing_workers(std::size_t files) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::size_t processors = std::thread::hardware_concurrency();
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        processors = static_cast<std::size_t>(CPU_COUNT(&allowed));
    return std::clamp<std::size_t>(std::min(processors, files), 1, max_hashing_workers);
}

// Digests one scanned file. The stamp must be the scan's again after the
// read: any change since the scan, even one put back, changed the change time.
bool hash_file_entry(const std::filesystem::path& runtime_root, RuntimeEntry& entry) {
    const std::filesystem::path path = runtime_root / entry.relative_path;
    auto digest = digest_file(path);
    if (!digest || digest->size_bytes != static_cast<std::uint64_t>(entry.stamp.size)) return false;
    struct stat after {};
    if (!status_no_follow(path, after) || RuntimeFileStamp::of(after) != entry.stamp) return false;
    // Stored only after both checks, so an entry that failed keeps its earlier sha256.
    entry.sha256 = std::move(digest->sha256);
    return true;
}

// Writes digits backwards from the end of the buffer and returns a view into it, valid until the
// buffer is reused. For 305 it puts '5', '0', '3' at positions 23, 22 and 21. The loop body runs
// at least once, so zero gives "0"; the longest 64-bit value needs 20 places.
std::string_view size_text(std::uint64_t value, std::array<char, 24>& buffer) {
    std::size_t position = buffer.size();
    do {
        buffer[--position] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return {buffer.data() + position, buffer.size() - position};
}

}  // namespace

// Compares component by component, so a directory's contents directly follow it: "a/b" sorts
// before "a-b", although '-' is a smaller byte than '/'. A path that is the beginning of another
// comes first, and equal paths give false, as std::sort requires.
bool runtime_path_less(std::string_view left, std::string_view right) {
    PathCursor left_cursor(left);
    PathCursor right_cursor(right);
    std::string_view left_component;
    std::string_view right_component;
    for (;;) {
        const bool left_more = left_cursor.next(left_component);
        const bool right_more = right_cursor.next(right_component);
        if (!left_more || !right_more) return !left_more && right_more;
        // char_traits<char> compares as unsigned bytes, which is the order wanted.
        const int order = left_component.compare(right_component);
        if (order != 0) return order < 0;
    }
}

bool same_runtime_path(std::string_view left, std::string_view right) {
    return !runtime_path_less(left, right) && !runtime_path_less(right, left);
}

// Appends the path relative to root of everything below directory, a directory before its
// contents. Siblings come in whatever order readdir gives, so the caller sorts. After a failure,
// entries may hold a partial list.
Result<void, LauncherError> collect_runtime_entries(const std::filesystem::path& root,
                                                    const std::filesystem::path& directory,
                                                    std::vector<std::string>& entries) {
    // The whole listing is read (bounded by the entries still allowed) and the
    // directory closed before recursing, so a deep tree never holds one open
    // handle per level.
    std::vector<std::string> names;
    // The min keeps the unsigned subtraction from wrapping should entries already be over the
    // limit.
    const std::size_t room = max_runtime_entries - std::min(entries.size(), max_runtime_entries);
    if (!list_directory(directory, room, names)) return fail(runtime_integrity());

    for (const auto& name : names) {
        // Nested calls add to the same vector after room was computed, so the limit is tested
        // again for each name.
        if (entries.size() >= max_runtime_entries) return fail(runtime_integrity());
        const std::filesystem::path child = directory / name;
        const auto relative = relative_below(root, child);
        if (!relative) return fail(runtime_integrity());
        struct stat status {};
        if (!status_no_follow(child, status)) return fail(runtime_integrity());
        entries.emplace_back(*relative);
        // The status does not follow links, so a link to a directory is listed but not entered,
        // and link cycles cannot cause endless recursion.
        if (S_ISDIR(status.st_mode)) {
            if (auto nested = collect_runtime_entries(root, child, entries); !nested) return fail(nested.error());
        }
    }
    return {};
}

// Ends each field with a zero byte and each record with a line feed, so field boundaries count:
// "ab", "c" and "a", "bc" hash differently. Changing these bytes changes the tree digest and
// breaks comparison with manifests already written.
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
    return has_execute_bit(status);
}

RuntimeFileStamp RuntimeFileStamp::of(const struct stat& status) {
    const platform::FileTime modified = platform::modification_time(status);
    const platform::FileTime changed = platform::change_time(status);
    return RuntimeFileStamp{
        static_cast<std::uint64_t>(status.st_dev),
        static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::int64_t>(status.st_size),
        static_cast<std::uint32_t>(status.st_mode),
        modified.seconds,
        modified.nanoseconds,
        changed.seconds,
        changed.nanoseconds,
    };
}

Result<std::vector<RuntimeEntry>, LauncherError> scan_runtime_tree(const std::filesystem::path& runtime_root) {
    const auto canonical_root = canonical_directory(runtime_root);
    if (!canonical_root) return fail(runtime_integrity());

    std::vector<std::string> paths;
    if (auto collected = collect_runtime_entries(runtime_root, runtime_root, paths); !collected) {
        return fail(collected.error());
    }
    // Directory order varies between file systems; sorting makes the digest depend on the tree
    // alone.
    std::sort(paths.begin(), paths.end(), runtime_path_less);

    std::vector<RuntimeEntry> entries;
    entries.reserve(paths.size());
    for (auto& relative : paths) {
        if (!valid_utf8(relative)) return fail(runtime_integrity());
        const std::filesystem::path joined = runtime_root / relative;
        struct stat status {};
        if (!status_no_follow(joined, status)) return fail(runtime_integrity());

        RuntimeEntry entry;
        if (S_ISDIR(status.st_mode)) {
            entry.kind = RuntimeEntryKind::directory;
        } else if (S_ISLNK(status.st_mode)) {
            auto text = read_link_text(joined, status);
            // An absolute target is refused even if it leads back into the tree. A relative one
            // must still resolve inside it, since "../../x" can climb out.
            if (!text || text->empty() || !valid_utf8(*text) || text->front() == '/') return fail(runtime_integrity());
            if (!resolves_within(joined, *canonical_root)) return fail(runtime_integrity());
            entry.kind = RuntimeEntryKind::symlink;
            entry.link_text = std::move(*text);
        } else if (S_ISREG(status.st_mode)) {
            entry.kind = RuntimeEntryKind::file;
            entry.stamp = RuntimeFileStamp::of(status);
        } else {
            return fail(runtime_integrity());
        }
        entry.relative_path = std::move(relative);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Fills in sha256 for files that have none yet and skips those that already do. Workers hold
// pointers into entries, so its storage must stay put until this returns. After a failure some
// entries may be hashed and others not.
Result<void, LauncherError> hash_runtime_files(const std::filesystem::path& runtime_root,
                                               std::span<RuntimeEntry> entries) {
    std::vector<RuntimeEntry*> pending;
    for (RuntimeEntry& entry : entries) {
        if (entry.kind == RuntimeEntryKind::file && entry.sha256.empty()) pending.push_back(&entry);
    }
    // Largest first, so that the files left when a worker runs out of work
    // are small ones and all workers finish at about the same time.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const RuntimeEntry* a, const RuntimeEntry* b) { return a->stamp.size > b->stamp.size; });

    // fetch_add hands out each index once, so no two workers write the same entry. Relaxed order
    // suffices: pending is complete before the threads start, and join makes their results visible
    // here.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= pending.size()) return;
            if (!hash_file_entry(runtime_root, *pending[index])) failed.store(true, std::memory_order_relaxed);
        }
    };
    // The calling thread is one of the workers.
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < hashing_workers(pending.size()); ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the workers started so far do it all
        }
    }
    work();
    // The helpers use this function's locals by reference, so they must all finish before it
    // returns; destroying an unjoined thread would also end the program.
    for (std::thread& helper : helpers) helper.join();
    if (failed.load()) return fail(runtime_integrity());
    return {};
}

// Expects sorted entries whose files are already hashed; another order gives another digest. The
// root itself is not an entry, so directory_count leaves it out.
RuntimeTreeSummary summarize_runtime_tree(std::span<const RuntimeEntry> entries) {
    Sha256 hasher;
    RuntimeTreeSummary summary;
    std::array<char, 24> size_buffer{};
    for (const RuntimeEntry& entry : entries) {
        switch (entry.kind) {
            case RuntimeEntryKind::directory: {
                ++summary.directory_count;
                const std::array<std::string_view, 2> fields{"directory", entry.relative_path};
                update_tree_digest(hasher, fields);
                break;
            }
            case RuntimeEntryKind::symlink: {
                ++summary.symlink_count;
                // The link's own text is hashed, not what it leads to.
                const std::array<std::string_view, 3> fields{"symlink", entry.relative_path, entry.link_text};
                update_tree_digest(hasher, fields);
                break;
            }
            case RuntimeEntryKind::file: {
                ++summary.regular_file_count;
                const std::string_view executable = (entry.stamp.mode & 0111) != 0 ? "executable" : "not-executable";
                // The size field is a view into size_buffer, so the record must reach the hasher
                // before the next file overwrites it. Of the mode only the execute bits count:
                // going from 0644 to 0600 leaves the digest unchanged.
                const std::array<std::string_view, 5> fields{
                    "file", entry.relative_path, size_text(static_cast<std::uint64_t>(entry.stamp.size), size_buffer),
                    executable, entry.sha256};
                update_tree_digest(hasher, fields);
                break;
            }
        }
    }
    summary.tree_sha256 = hasher.hex_digest();
    return summary;
}

Result<RuntimeTreeSummary, LauncherError> digest_runtime_tree(const std::filesystem::path& runtime_root) {
    auto entries = scan_runtime_tree(runtime_root);
    if (!entries) return fail(entries.error());
    if (auto hashed = hash_runtime_files(runtime_root, *entries); !hashed) return fail(hashed.error());
    return summarize_runtime_tree(*entries);
}

}  // namespace kst
