#pragma once

// Verification of a runtime tree against its manifest. Only the paths of a
// VerifiedRuntime are ever executed by the service.

#include <filesystem>
#include <string>
#include <string_view>

#include "kst/error.hpp"
#include "kst/result.hpp"
#include "kst/runtime_manifest.hpp"

namespace kst {

struct VerifiedRuntime {
    std::string provider_id;
    std::string provider_version;
    std::string runtime_architecture;
    std::filesystem::path wine_path;
    std::filesystem::path wineserver_path;
    std::string tree_sha256;
};

Result<VerifiedRuntime, LauncherError> verify_runtime(const std::filesystem::path& runtime_root,
                                                      const RuntimeManifest& manifest,
                                                      std::string_view host_architecture);

}  // namespace kst
