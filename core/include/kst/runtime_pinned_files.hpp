#pragma once

// The files a manifest pins by digest (the Wine program, its server and any
// extra file): read the same way when a manifest is written and when a
// runtime is verified against it.

#include <filesystem>
#include <string>

#include "kst/error.hpp"
#include "kst/result.hpp"
#include "kst/runtime_manifest.hpp"

namespace kst {

// The pinned file at `relative_path` as it is in the tree: it must resolve to
// a regular file inside `canonical_root` (the resolved runtime root).
Result<RuntimeFile, LauncherError> read_pinned_file(const std::filesystem::path& runtime_root,
                                                    const std::filesystem::path& canonical_root,
                                                    const std::string& relative_path);

}  // namespace kst
