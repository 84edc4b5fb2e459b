#pragma once

// The identity policy "rti-virtual-panel-v1": the rules an acceptable panel
// meets, from its name and size to the publisher strings of its version
// resource, and the display name it is shown by.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kst/error.hpp"
#include "kst/panel_inspection.hpp"
#include "kst/pe.hpp"
#include "kst/result.hpp"

namespace kst {

// The policy's verdict on an image in memory whose digest is known: PE
// headers, machine, subsystem, version resource and publisher strings, in
// this order.
Result<PanelInspection, InspectionError> accept_image(std::string_view display_name, std::string digest,
                                                      std::span<const unsigned char> bytes);
// The same for bytes whose digest is still to be taken.
Result<PanelInspection, InspectionError> inspect_accepted_bytes(std::string_view display_name,
                                                                std::span<const unsigned char> bytes);
Result<PanelVersionMetadata, InspectionError> accepted_version_metadata(const std::vector<VersionStringTable>& tables);
Result<void, InspectionError> validate_extension(const std::filesystem::path& path);
Result<void, InspectionError> validate_size(std::uint64_t size);
std::string clean_value(std::string_view text);

// From this call on, the policy also accepts an x86-64 (PE32+, Machine
// 0x8664) image that meets every other rule: the 64-bit twin of a test
// panel, run by the test build of the service where the host cannot run
// 32-bit code. Only that build and test programs call it; nothing a user
// sets reaches it, and the product never does.
void accept_x64_test_panels();
bool accepts_x64_test_panels();

// The display name of a path: its last component as text, invalid UTF-8
// replaced by U+FFFD; "panel.exe" when there is no last component.
std::string display_name_of(const std::filesystem::path& path);

}  // namespace kst
