/*
 * Renders a manifest as indented JSON text that ends in a line feed.
 */
#include <nlohmann/json.hpp>

#include "runtime_manifest_fields.hpp"

namespace kst {

std::string runtime_manifest_json(const RuntimeManifest& manifest) {
    return json_text(write_fields(manifest, RuntimeManifestFields{}), 2) + "\n";
}

}  // namespace kst
