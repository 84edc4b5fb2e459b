#include "kst/inspection_json.hpp"

#include <utility>

#include "kst/file_util.hpp"
#include "kst/identity_policy.hpp"
#include "kst/strict_json.hpp"

namespace kst {

std::string_view architecture_text(PanelArchitecture architecture) {
    switch (architecture) {
        case PanelArchitecture::i386:
            return "i386";
        case PanelArchitecture::x86_64:
            return "x86_64";
    }
    return "i386";
}

nlohmann::ordered_json to_json(const PanelVersionMetadata& version) {
    const auto nullable = [](const std::optional<std::string>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["company_name"] = version.company_name;
    object["file_description"] = version.file_description;
    object["internal_name"] = version.internal_name;
    object["original_filename"] = version.original_filename;
    object["product_name"] = nullable(version.product_name);
    object["product_version"] = nullable(version.product_version);
    object["file_version"] = nullable(version.file_version);
    return object;
}

nlohmann::ordered_json to_json(const PanelInspection& inspection) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["display_name"] = inspection.display_name;
    object["size_bytes"] = inspection.size_bytes;
    object["sha256"] = inspection.sha256;
    object["architecture"] = architecture_text(inspection.architecture);
    object["subsystem"] = inspection.subsystem;
    object["version"] = to_json(inspection.version);
    object["policy_version"] = inspection.policy_version;
    return object;
}

std::optional<PanelVersionMetadata> version_metadata_from_json(const nlohmann::json& value) {
    using namespace strict_json;
    if (!value.is_object()) return std::nullopt;
    PanelVersionMetadata version;
    for (auto [key, field] :
         {std::pair{"company_name", &version.company_name}, std::pair{"file_description", &version.file_description},
          std::pair{"internal_name", &version.internal_name},
          std::pair{"original_filename", &version.original_filename}}) {
        auto text = string_member(value, key);
        if (!text || text->empty()) return std::nullopt;
        *field = std::move(*text);
    }
    for (auto [key, field] :
         {std::pair{"product_name", &version.product_name}, std::pair{"product_version", &version.product_version},
          std::pair{"file_version", &version.file_version}}) {
        auto text = nullable_string_member(value, key);
        if (!text) return std::nullopt;
        *field = std::move(*text);
    }
    return version;
}

std::optional<PanelInspection> inspection_from_json(const nlohmann::json& value) {
    using namespace strict_json;
    if (!value.is_object()) return std::nullopt;
    auto display_name = string_member(value, "display_name");
    auto size_bytes = u64_member(value, "size_bytes");
    auto sha256 = string_member(value, "sha256");
    auto architecture = string_member(value, "architecture");
    auto subsystem = string_member(value, "subsystem");
    const auto* version_object = object_member(value, "version");
    auto policy_version = string_member(value, "policy_version");
    // The twin's architecture only where the policy accepts the twin.
    const bool known_architecture =
        architecture && (*architecture == architecture_text(PanelArchitecture::i386) ||
                         (accepts_x64_test_panels() && *architecture == architecture_text(PanelArchitecture::x86_64)));
    if (!display_name || !size_bytes || !sha256 || !valid_sha256(*sha256) || !known_architecture || !subsystem ||
        !version_object || !policy_version) {
        return std::nullopt;
    }
    auto version = version_metadata_from_json(*version_object);
    if (!version) return std::nullopt;
    PanelInspection inspection;
    inspection.display_name = std::move(*display_name);
    inspection.size_bytes = *size_bytes;
    inspection.sha256 = std::move(*sha256);
    inspection.architecture = *architecture == architecture_text(PanelArchitecture::i386) ? PanelArchitecture::i386
                                                                                          : PanelArchitecture::x86_64;
    inspection.subsystem = std::move(*subsystem);
    inspection.version = std::move(*version);
    inspection.policy_version = std::move(*policy_version);
    return inspection;
}

}  // namespace kst
