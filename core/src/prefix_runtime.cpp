/*
 * Keeps a two-line text record in a prefix that names the digest and the version of a runtime. The
 * writer and the parser share the field names and the value checks, and a record that is missing
 * or malformed reads as none. Writing goes through a temporary file in the same directory, so a
 * reader sees either the old record or the complete new one.
 */
#include "kst/prefix_runtime.hpp"

#include <unistd.h>

#include "kst/file_util.hpp"

namespace kst {
namespace {

// The trailing space belongs to the field: it separates name and value, and field_value strips it
// with the name.
constexpr std::string_view digest_field = "tree_sha256 ";
constexpr std::string_view release_field = "provider_version ";

// The rest of `line` after `field`, or none when it starts otherwise.
std::optional<std::string_view> field_value(std::string_view line, std::string_view field) {
    if (line.substr(0, field.size()) != field) return std::nullopt;
    return line.substr(field.size());
}

// The cast makes bytes from 0x80 up count as large values, so non-ASCII text passes; control
// characters and DEL do not.
bool printable(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

std::string prefix_runtime_text(const PrefixRuntime& runtime) {
    return std::string(digest_field) + runtime.tree_sha256 + "\n" + std::string(release_field) +
           runtime.provider_version + "\n";
}

std::optional<PrefixRuntime> parse_prefix_runtime(std::string_view text) {
    if (text.size() > max_prefix_runtime_bytes || text.empty() || text.back() != '\n') return std::nullopt;
    const std::size_t first_end = text.find('\n');
    // The first line break is also the last byte, so there is no second line.
    if (first_end == text.size() - 1) return std::nullopt;
    const std::string_view first = text.substr(0, first_end);
    // Leaves out both line breaks: for "a\nb\n" the size is 4 and first_end is 1, giving one byte
    // from offset 2, "b".
    const std::string_view second = text.substr(first_end + 1, text.size() - first_end - 2);
    const auto digest = field_value(first, digest_field);
    const auto release = field_value(second, release_field);
    // A second line break would be in the release, which must be printable.
    if (!digest || !valid_sha256(*digest) || !release || release->empty() || !printable(*release)) {
        return std::nullopt;
    }
    return PrefixRuntime{std::string(*digest), std::string(*release)};
}

std::optional<PrefixRuntime> read_prefix_runtime(const std::filesystem::path& prefix) {
    auto file = open_regular_file(prefix / prefix_runtime_file_name);
    if (!file) return std::nullopt;
    std::string text;
    // The extra byte lets the parser refuse an oversized file instead of accepting its cut-off
    // beginning.
    if (!read_up_to(file->get(), max_prefix_runtime_bytes + 1, text)) return std::nullopt;
    return parse_prefix_runtime(text);
}

// A prefix without a readable record counts as made by something else.
bool prefix_made_by(const std::filesystem::path& prefix, std::string_view tree_sha256) {
    const std::optional<PrefixRuntime> recorded = read_prefix_runtime(prefix);
    return recorded && recorded->tree_sha256 == tree_sha256;
}

Result<void, LauncherError> record_prefix_runtime(const std::filesystem::path& prefix, const PrefixRuntime& runtime) {
    // A line break in the version would make a record that the parser refuses.
    if (!valid_sha256(runtime.tree_sha256) || runtime.provider_version.empty() ||
        !printable(runtime.provider_version)) {
        return fail(state_io());
    }
    const std::string text = prefix_runtime_text(runtime);
    const std::filesystem::path record = prefix / prefix_runtime_file_name;
    const std::filesystem::path pending =
        prefix / (std::string(prefix_runtime_file_name) + "." + std::to_string(::getpid()) + ".tmp");
    ::unlink(pending.c_str());  // left by a run of the same id that was killed
    auto file = create_private_file(pending);
    if (!file) return fail(file.error());
    // The contents must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    const bool written = write_all(file->get(), text) && ::fsync(file->get()) == 0 && file->close();
    if (!written || ::rename(pending.c_str(), record.c_str()) != 0) {
        ::unlink(pending.c_str());
        return fail(state_io());
    }
    // Makes the rename itself durable. If this fails, an error is returned although the new record
    // is already in place.
    if (!sync_directory(prefix)) return fail(state_io());
    return {};
}

}  // namespace kst
