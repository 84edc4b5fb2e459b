#pragma once

// The JSON forms of an inspection. Writing puts every key in declaration
// order (absent optional values as null); reading requires the required keys
// with exact types, treats a missing optional key as absent and ignores
// unknown keys.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kst/panel_inspection.hpp"

namespace kst {

std::string_view architecture_text(PanelArchitecture architecture);

nlohmann::ordered_json to_json(const PanelVersionMetadata& version);
nlohmann::ordered_json to_json(const PanelInspection& inspection);
std::optional<PanelVersionMetadata> version_metadata_from_json(const nlohmann::json& value);
std::optional<PanelInspection> inspection_from_json(const nlohmann::json& value);

// The same forms as fields of other documents (see json_fields.hpp).
nlohmann::ordered_json field_json(PanelArchitecture architecture);
bool read_field(const nlohmann::json& value, PanelArchitecture& out);
nlohmann::ordered_json field_json(const PanelVersionMetadata& version);
bool read_field(const nlohmann::json& value, PanelVersionMetadata& out);

}  // namespace kst
