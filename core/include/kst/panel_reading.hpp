#pragma once

// Reading a candidate panel from a path, without executing or modifying it:
// the file's type, size and identity are checked before, during and after
// one streaming read that also takes its digest, then the identity policy
// judges the bytes.

#include <filesystem>

#include "kst/error.hpp"
#include "kst/panel_inspection.hpp"
#include "kst/result.hpp"

namespace kst {

// Gives the memory of the bytes back,
// so that a second read of a panel never holds two copies at once.
void release_bytes(InspectedPanel& panel);

Result<InspectedPanel, InspectionError> read_and_inspect_panel(const std::filesystem::path& path);
Result<PanelInspection, InspectionError> inspect_panel(const std::filesystem::path& path);
}  // namespace kst
