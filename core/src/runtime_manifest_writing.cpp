#include <nlohmann/json.hpp>

#include "kst/runtime_manifest.hpp"

namespace kst {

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
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace kst
