/*
 * Ties each JSON key of the manifest to the struct member that holds it, through function objects
 * that call a visitor once per field. The visited object's type is a template parameter, so one
 * list serves a const manifest being written and a mutable one being filled. File entries have a
 * list of their own, used by the field_json and read_field overloads.
 */
#pragma once

// The runtime manifest's fields, in the order they are written; the one list
// that manifest writing and reading share.

#include "kst/json_fields.hpp"
#include "kst/runtime_manifest.hpp"

namespace kst {

struct RuntimeFileFields {
    template <class File, class Visit>
    void operator()(File& file, Visit&& visit) const {
        visit("relative_path", file.relative_path);
        visit("sha256", file.sha256);
        visit("size_bytes", file.size_bytes);
        visit("executable", file.executable);
    }
};

// ordered_json keeps keys in insertion order; the plain json type would sort them and put
// executable before relative_path.
inline nlohmann::ordered_json field_json(const RuntimeFile& file) { return write_fields(file, RuntimeFileFields{}); }

inline bool read_field(const nlohmann::json& value, RuntimeFile& out) {
    return read_fields(value, out, RuntimeFileFields{});
}

struct RuntimeManifestFields {
    template <class Manifest, class Visit>
    void operator()(Manifest& manifest, Visit&& visit) const {
        visit("schema", manifest.schema);
        visit("provider_id", manifest.provider_id);
        visit("provider_version", manifest.provider_version);
        visit("runtime_architecture", manifest.runtime_architecture);
        visit("supported_host_architectures", manifest.supported_host_architectures);
        visit("wine_relative_path", manifest.wine_relative_path);
        visit("wineserver_relative_path", manifest.wineserver_relative_path);
        visit("files", manifest.files);
        visit("tree_sha256", manifest.tree_sha256);
        visit("regular_file_count", manifest.regular_file_count);
        visit("symlink_count", manifest.symlink_count);
        visit("directory_count", manifest.directory_count);
    }
};

}  // namespace kst
