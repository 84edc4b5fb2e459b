#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "kst/file_util.hpp"
#include "kst/path.hpp"
#include "kst/runtime_manifest.hpp"
#include "kst/runtime_tree.hpp"
#include "kst/utf8.hpp"

namespace kst {
namespace {

bool has_execute_bit(const struct stat& status) { return (status.st_mode & 0111) != 0; }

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

std::string_view size_text(std::uint64_t value, std::array<char, 24>& buffer) {
    std::size_t position = buffer.size();
    do {
        buffer[--position] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return {buffer.data() + position, buffer.size() - position};
}

}  // namespace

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

Result<void, LauncherError> collect_runtime_entries(const std::filesystem::path& root,
                                                    const std::filesystem::path& directory,
                                                    std::vector<std::string>& entries) {
    // The whole listing is read (bounded by the entries still allowed) and the
    // directory closed before recursing, so a deep tree never holds one open
    // handle per level.
    std::vector<std::string> names;
    const std::size_t room = max_runtime_entries - std::min(entries.size(), max_runtime_entries);
    if (!list_directory(directory, room, names)) return fail(runtime_integrity());

    for (const auto& name : names) {
        if (entries.size() >= max_runtime_entries) return fail(runtime_integrity());
        const std::filesystem::path child = directory / name;
        const auto relative = relative_below(root, child);
        if (!relative) return fail(runtime_integrity());
        struct stat status {};
        if (!status_no_follow(child, status)) return fail(runtime_integrity());
        entries.emplace_back(*relative);
        if (S_ISDIR(status.st_mode)) {
            if (auto nested = collect_runtime_entries(root, child, entries); !nested) return fail(nested.error());
        }
    }
    return {};
}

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

Result<RuntimeTreeSummary, LauncherError> digest_runtime_tree(const std::filesystem::path& runtime_root) {
    const auto canonical_root = canonical_directory(runtime_root);
    if (!canonical_root) return fail(runtime_integrity());

    std::vector<std::string> entries;
    if (auto collected = collect_runtime_entries(runtime_root, runtime_root, entries); !collected) {
        return fail(collected.error());
    }
    std::sort(entries.begin(), entries.end(), runtime_path_less);

    Sha256 hasher;
    RuntimeTreeSummary summary;
    std::array<char, 24> size_buffer{};
    for (const auto& relative : entries) {
        if (!valid_utf8(relative)) return fail(runtime_integrity());
        const std::filesystem::path joined = runtime_root / relative;
        struct stat status {};
        if (!status_no_follow(joined, status)) return fail(runtime_integrity());

        if (S_ISDIR(status.st_mode)) {
            ++summary.directory_count;
            const std::array<std::string_view, 2> fields{"directory", relative};
            update_tree_digest(hasher, fields);
        } else if (S_ISLNK(status.st_mode)) {
            const auto text = read_link_text(joined, status);
            if (!text || text->empty() || !valid_utf8(*text) || text->front() == '/') return fail(runtime_integrity());
            if (!resolves_within(joined, *canonical_root)) return fail(runtime_integrity());
            ++summary.symlink_count;
            const std::array<std::string_view, 3> fields{"symlink", relative, *text};
            update_tree_digest(hasher, fields);
        } else if (S_ISREG(status.st_mode)) {
            const auto digest = digest_file(joined);
            if (!digest) return fail(runtime_integrity());
            ++summary.regular_file_count;
            const std::string_view executable = has_execute_bit(status) ? "executable" : "not-executable";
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

}  // namespace kst
