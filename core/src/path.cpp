/*
 * Splits, checks and compares paths in two ways that must not be confused. The lexical functions
 * work on the text or its elements alone, so they neither see symbolic links nor need the path to
 * exist. The canonical and resolves functions ask the file system, and report failure to resolve
 * as nullopt or false.
 */
#include "kst/path.hpp"

#include <sys/stat.h>

#include <system_error>

#include "kst/file_util.hpp"

namespace kst {

// Empty components are reported too: "a//b/" yields "a", "", "b" and "", and an empty text yields
// one empty component. done_ is what ends the walk after the last piece, since position_ no longer
// moves then.
bool PathCursor::next_raw(std::string_view& component) {
    if (done_) return false;
    const std::size_t end = text_.find('/', position_);
    if (end == std::string_view::npos) {
        component = text_.substr(position_);
        done_ = true;
    } else {
        component = text_.substr(position_, end - position_);
        position_ = end + 1;
    }
    return true;
}

// ".." is passed through, so callers must deal with it themselves.
bool PathCursor::next(std::string_view& component) {
    while (next_raw(component)) {
        if (!component.empty() && component != ".") return true;
    }
    return false;
}

bool safe_relative_path(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.empty() || text.front() == '/') return false;
    PathCursor cursor(text);
    std::string_view component;
    bool first = true;
    while (cursor.next_raw(component)) {
        if (component.empty()) continue;  // repeated or trailing separator
        if (component == ".") {
            if (first) return false;  // a leading "." is not a plain name
            continue;                 // an interior "." is skipped
        }
        // Refused even where it would stay inside, as in "a/../b", because a link at "a" could
        // make it lead elsewhere.
        if (component == "..") return false;
        first = false;
    }
    return true;
}

// Turns "a//./b/" into "a/b". A leading slash is dropped and ".." is kept, so this is no
// substitute for safe_relative_path.
std::string normalized_relative_path(std::string_view text) {
    std::string result;
    PathCursor cursor(text);
    std::string_view component;
    while (cursor.next(component)) {
        if (!result.empty()) result.push_back('/');
        result.append(component);
    }
    return result;
}

// The result is a view into child's own text, so child must outlive it.
std::optional<std::string_view> relative_below(const std::filesystem::path& root, const std::filesystem::path& child) {
    const std::string& root_text = root.native();
    const std::string& child_text = child.native();
    if (root_text.empty() || child_text.size() <= root_text.size()) return std::nullopt;
    if (child_text.compare(0, root_text.size(), root_text) != 0) return std::nullopt;
    std::string_view rest(child_text);
    rest.remove_prefix(root_text.size());
    // A prefix match alone is not enough: with root "/a/b", child "/a/bc" leaves "c" and is
    // refused, while "/a/b/c" leaves "/c" and gives "c".
    if (root_text.back() != '/') {
        if (rest.front() != '/') return std::nullopt;
        rest.remove_prefix(1);
    }
    if (rest.empty()) return std::nullopt;
    PathCursor cursor(rest);
    std::string_view component;
    while (cursor.next_raw(component)) {
        if (component.empty() || component == "." || component == "..") return std::nullopt;
    }
    return rest;
}

std::optional<std::string> last_component(const std::filesystem::path& path) {
    PathCursor cursor(path.native());
    std::string_view component;
    std::optional<std::string_view> last;
    while (cursor.next(component)) last = component;
    if (!last || *last == "..") return std::nullopt;
    return std::string(*last);
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    std::error_code error;
    auto result = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return result;
}

std::optional<std::filesystem::path> canonical_directory(const std::filesystem::path& path) {
    struct stat status {};
    // The type is tested before resolving, because the canonical result no longer shows whether
    // path itself was a link.
    if (!status_no_follow(path, status) || !S_ISDIR(status.st_mode)) return std::nullopt;
    return canonical_path(path);
}

// Compares whole elements, so "/a/bc" is not within "/a/b", while a path is within itself. ".." is
// not resolved: pass canonical paths.
bool path_within(const std::filesystem::path& candidate, const std::filesystem::path& root) {
    auto c = candidate.begin();
    for (const auto& part : root) {
        if (part.empty()) continue;  // a trailing separator on the root adds nothing
        if (c == candidate.end() || *c != part) return false;
        ++c;
    }
    return true;
}

// Only path is resolved; target must already be canonical to match.
bool resolves_to(const std::filesystem::path& path, const std::filesystem::path& target) {
    const auto canonical = canonical_path(path);
    // Path equality in std::filesystem compares element by element.
    return canonical && canonical->compare(target) == 0;
}

bool resolves_within(const std::filesystem::path& path, const std::filesystem::path& root) {
    const auto canonical = canonical_path(path);
    return canonical && path_within(*canonical, root);
}

}  // namespace kst
