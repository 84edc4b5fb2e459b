/*
 * Converts panel inspections and their version blocks to JSON and back. Each of the two types has
 * one list of key and member pairs, and both directions pass through that list, so writing and
 * reading agree on the keys. The field_json and read_field overloads handle the member types that
 * are specific to panels, including the version block nested in an inspection. Reading adds value
 * checks that writing lacks, so not everything that can be written is read back.
 */
#include "kst/inspection_json.hpp"

#include <utility>

#include "kst/file_util.hpp"
#include "kst/identity_policy.hpp"
#include "kst/json_fields.hpp"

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

namespace {

// The version block, in the order it is written.
struct VersionFields {
    // Version is deduced, so one list serves a const object being written and a mutable one being
    // filled. A member left out here is neither written nor read.
    template <class Version, class Visit>
    void operator()(Version& version, Visit&& visit) const {
        visit("company_name", version.company_name);
        visit("file_description", version.file_description);
        visit("internal_name", version.internal_name);
        visit("original_filename", version.original_filename);
        visit("product_name", version.product_name);
        visit("product_version", version.product_version);
        visit("file_version", version.file_version);
    }
};

struct InspectionFields {
    template <class Inspection, class Visit>
    void operator()(Inspection& inspection, Visit&& visit) const {
        visit("display_name", inspection.display_name);
        visit("size_bytes", inspection.size_bytes);
        visit("sha256", inspection.sha256);
        visit("architecture", inspection.architecture);
        visit("subsystem", inspection.subsystem);
        visit("version", inspection.version);
        visit("policy_version", inspection.policy_version);
    }
};

}  // namespace

// Writing does not ask the policy: an x86_64 value is written as such anywhere, but read_field
// refuses it where test panels are not accepted.
nlohmann::ordered_json field_json(PanelArchitecture architecture) { return architecture_text(architecture); }

// The twin's architecture only where the policy accepts the twin.
bool read_field(const nlohmann::json& value, PanelArchitecture& out) {
    std::string text;
    // The std::string argument selects the string overload, so a number or null fails here. Like
    // the final return, this leaves out untouched.
    if (!read_field(value, text)) return false;
    if (text == architecture_text(PanelArchitecture::i386)) {
        out = PanelArchitecture::i386;
        return true;
    }
    if (accepts_x64_test_panels() && text == architecture_text(PanelArchitecture::x86_64)) {
        out = PanelArchitecture::x86_64;
        return true;
    }
    return false;
}

nlohmann::ordered_json field_json(const PanelVersionMetadata& version) { return to_json(version); }

bool read_field(const nlohmann::json& value, PanelVersionMetadata& out) {
    // Parsing goes into a separate object that is moved over only on success, so a block that
    // fails halfway leaves out as it was.
    auto version = version_metadata_from_json(value);
    if (!version) return false;
    out = std::move(*version);
    return true;
}

nlohmann::ordered_json to_json(const PanelVersionMetadata& version) { return write_fields(version, VersionFields{}); }

nlohmann::ordered_json to_json(const PanelInspection& inspection) {
    return write_fields(inspection, InspectionFields{});
}

std::optional<PanelVersionMetadata> version_metadata_from_json(const nlohmann::json& value) {
    PanelVersionMetadata version;
    if (!read_fields(value, version, VersionFields{})) {
        return std::nullopt;
    }
    // The four names every version block carries are never empty.
    for (const std::string* name :
         {&version.company_name, &version.file_description, &version.internal_name, &version.original_filename}) {
        if (name->empty()) return std::nullopt;
    }
    return version;
}

std::optional<PanelInspection> inspection_from_json(const nlohmann::json& value) {
    PanelInspection inspection;
    // Both tests must pass: a document with readable fields is still refused as a whole when its
    // digest text fails valid_sha256.
    if (!read_fields(value, inspection, InspectionFields{}) || !valid_sha256(inspection.sha256)) {
        return std::nullopt;
    }
    return inspection;
}

}  // namespace kst
