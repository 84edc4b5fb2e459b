#pragma once

// Path text and path resolution, in one place: how a path splits into
// components, which relative paths are plain, the name a path ends in, and
// whether a resolved path stays below a root. Paths are the platform's own
// bytes with '/' as the only separator.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kst {

// Walks the components of a path text from left to right.
class PathCursor {
public:
    explicit PathCursor(std::string_view text) : text_(text) {}

    // The next piece between separators, empty ones included: "/a//b/" gives
    // "", "a", "", "b", "" and an empty text one "". False when none is left.
    bool next_raw(std::string_view& component);
    // The next component that names something: empty ones (repeated or
    // trailing separators) and "." are skipped, so "bin//./wine" reads as bin, wine.
    bool next(std::string_view& component);

private:
    std::string_view text_;
    std::size_t position_ = 0;
    bool done_ = false;
};

// A non-empty relative path made only of plain names: no root, no leading
// ".", no ".." anywhere; repeated and trailing separators and an interior "."
// are ignored.
bool safe_relative_path(const std::filesystem::path& path);

// The named components of a relative path joined by single separators: one
// text per path, whatever separators it was written with.
std::string normalized_relative_path(std::string_view text);

// The remainder of `child` below `root` when it is spelled exactly as the root,
// one separator and plain names; none otherwise.
std::optional<std::string_view> relative_below(const std::filesystem::path& root, const std::filesystem::path& child);

// The name a path ends in: trailing separators and "." components do not
// count, and a path ending in ".." (or a root alone) has none.
std::optional<std::string> last_component(const std::filesystem::path& path);

// The path with every link resolved; none when any part of it cannot be.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The resolved path of a directory that is one itself (not a link to one).
std::optional<std::filesystem::path> canonical_directory(const std::filesystem::path& path);

// Whether `candidate` is `root` or lies below it, compared component by
// component (so /rt-other is not inside /rt). Both are resolved paths.
bool path_within(const std::filesystem::path& candidate, const std::filesystem::path& root);

// Whether `path`, with every link resolved, is `target` / is `root` or lies
// below it; false when it cannot be resolved (a dangling link). `target` and
// `root` are resolved paths.
bool resolves_to(const std::filesystem::path& path, const std::filesystem::path& target);
bool resolves_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace kst
