/*
 * Turns manifest text or a manifest file into a validated RuntimeManifest. Loading checks the
 * file's size, reads it with a bound and hands the text to the parser, which decodes the JSON,
 * fills the fields and then applies validate_manifest.
 */
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "kst/file_util.hpp"
#include "kst/runtime_manifest.hpp"
#include "kst/strict_json.hpp"
#include "runtime_manifest_fields.hpp"

namespace kst {

Result<RuntimeManifest, LauncherError> parse_runtime_manifest(std::string_view text) {
    const auto document = strict_json::parse(text);
    RuntimeManifest manifest;
    if (!document || !read_fields(*document, manifest, RuntimeManifestFields{})) return fail(invalid_manifest());
    if (auto valid = validate_manifest(manifest); !valid) return fail(valid.error());
    return manifest;
}

Result<RuntimeManifest, LauncherError> load_runtime_manifest(const std::filesystem::path& manifest_path) {
    auto file = open_regular_file(manifest_path);
    if (!file) return fail(invalid_manifest());
    struct stat status {};
    // The status comes from the open descriptor, so the size belongs to the file that is read
    // next, even if the path is replaced meanwhile.
    if (!status_of(file->get(), status)) return fail(invalid_manifest());
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > max_runtime_manifest_bytes) {
        return fail(invalid_manifest());
    }
    // One byte past the limit tells a file that grew after the size check.
    std::string text;
    if (!read_up_to(file->get(), max_runtime_manifest_bytes + 1, text)) return fail(invalid_manifest());
    file->reset();
    if (text.size() > max_runtime_manifest_bytes) return fail(invalid_manifest());
    return parse_runtime_manifest(text);
}

}  // namespace kst
