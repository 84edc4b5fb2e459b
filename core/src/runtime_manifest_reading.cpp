#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "kst/file_util.hpp"
#include "kst/runtime_manifest.hpp"
#include "kst/strict_json.hpp"

namespace kst {
namespace {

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

Result<RuntimeManifest, LauncherError> parse_runtime_manifest(std::string_view text) {
    const auto document = strict_json::parse(text);
    if (!document || !document->is_object()) return fail(invalid_manifest());
    const nlohmann::json& object = *document;

    RuntimeManifest manifest;
    auto schema = strict_json::string_member(object, "schema");
    auto provider_id = strict_json::string_member(object, "provider_id");
    auto provider_version = strict_json::string_member(object, "provider_version");
    auto runtime_architecture = strict_json::string_member(object, "runtime_architecture");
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

    if (auto valid = validate_manifest(manifest); !valid) return fail(valid.error());
    return manifest;
}

Result<RuntimeManifest, LauncherError> load_runtime_manifest(const std::filesystem::path& manifest_path) {
    auto file = open_regular_file(manifest_path);
    if (!file) return fail(invalid_manifest());
    struct stat status {};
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
