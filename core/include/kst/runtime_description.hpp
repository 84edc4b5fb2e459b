#pragma once

// Release side: describes a runtime tree as a manifest, for the tool that
// writes the manifest a release ships with.

#include <filesystem>
#include <string>
#include <vector>

#include "kst/error.hpp"
#include "kst/result.hpp"
#include "kst/runtime_manifest.hpp"

namespace kst {

// Pinned files: first the Wine program, then the Wine server, then
// `extra_files` in order. The result is checked against validate_manifest.
struct RuntimeDescription {
    std::string provider_id;
    std::string provider_version;
    std::vector<std::string> supported_host_architectures;
    std::string wine_relative_path;
    std::string wineserver_relative_path;
    std::vector<std::string> extra_files;
};
Result<RuntimeManifest, LauncherError> describe_runtime(const std::filesystem::path& runtime_root,
                                                        const RuntimeDescription& description);

}  // namespace kst
