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

// Hashes every file of the tree.
Result<VerifiedRuntime, LauncherError> verify_runtime(const std::filesystem::path& runtime_root,
                                                      const RuntimeManifest& manifest,
                                                      std::string_view host_architecture);

enum class RuntimeCheck {
    full,         // hash every file
    incremental,  // hash only the files whose stamp differs from the record
};

// The same verification keeping a verification record (see
// runtime_verification_record.hpp) at `record_path`. An incremental check
// whose record cannot be used, or whose tree does not then match the
// manifest, is followed by a full one, which alone decides. Whenever files
// were hashed and the tree matched, the record is replaced (only when its
// folder exists: a failure to keep it does not fail the verification).
Result<VerifiedRuntime, LauncherError> verify_runtime(const std::filesystem::path& runtime_root,
                                                      const RuntimeManifest& manifest,
                                                      std::string_view host_architecture,
                                                      const std::filesystem::path& record_path, RuntimeCheck check);

}  // namespace kst
