#pragma once

// The findings "doctor" reports in its answer's data, as both sides of the
// process boundary know them: the service writes them, the desktop
// application reads whether this computer can run panels from them and
// quotes them in its diagnostic summary. Data is three objects (the parts
// below), each of named findings whose values are words from `value` (or a
// number, a truth value or a version where the finding says so).

#include <array>
#include <string_view>

namespace kst::contract::doctor_data {

// The objects of the data.
namespace part {
inline constexpr std::string_view prefix = "prefix";
inline constexpr std::string_view runtime = "runtime";
inline constexpr std::string_view sandbox = "sandbox";
}  // namespace part

// The findings in each part.
namespace key {
// Every part: how it stands.
inline constexpr std::string_view status = "status";
// The prefix's audit; counts and truth values.
inline constexpr std::string_view accepted_drive_mappings = "accepted_drive_mappings";
inline constexpr std::string_view hardened = "hardened";
inline constexpr std::string_view inspected_user_folders = "inspected_user_folders";
inline constexpr std::string_view panel_prefixes = "panel_prefixes";
// Whether the pristine prefix was made by the runtime verified now (a truth
// value), and how many panels' prefixes another runtime made (a count):
// the next prepare or launch brings them up to date.
inline constexpr std::string_view made_by_runtime = "made_by_runtime";
inline constexpr std::string_view panel_prefixes_to_update = "panel_prefixes_to_update";
// The runtime as verified; names, versions and a digest as the manifest gives them.
inline constexpr std::string_view host_architecture = "host_architecture";
inline constexpr std::string_view provider_id = "provider_id";
inline constexpr std::string_view provider_version = "provider_version";
inline constexpr std::string_view runtime_architecture = "runtime_architecture";
inline constexpr std::string_view translation = "translation";
inline constexpr std::string_view tree_sha256 = "tree_sha256";
inline constexpr std::string_view windows_32bit = "windows_32bit";
// What the sandbox gives each panel.
inline constexpr std::string_view capabilities = "capabilities";
inline constexpr std::string_view host_name = "host_name";
inline constexpr std::string_view network = "network";
inline constexpr std::string_view no_new_privileges = "no_new_privileges";
inline constexpr std::string_view system_call_filter = "system_call_filter";
inline constexpr std::string_view temporary_files = "temporary_files";
inline constexpr std::string_view user_namespaces = "user_namespaces";
}  // namespace key

// The words the findings take.
namespace value {
// prefix.status
inline constexpr std::string_view not_prepared = "not_prepared";
inline constexpr std::string_view ready = "ready";
// runtime.status and runtime.translation
inline constexpr std::string_view verified = "verified";
inline constexpr std::string_view not_required = "not_required";
// runtime.windows_32bit: the test build of the service says the last when
// only the 64-bit twins of its test panels can run here.
inline constexpr std::string_view supported = "supported";
inline constexpr std::string_view unsupported = "unsupported";
inline constexpr std::string_view unsupported_test_twins_run = "unsupported_test_twins_run";
// sandbox.status
inline constexpr std::string_view available = "available";
inline constexpr std::string_view unavailable = "unavailable";
// The sandbox's other findings.
inline constexpr std::string_view none = "none";
inline constexpr std::string_view present = "present";
inline constexpr std::string_view random = "random";
inline constexpr std::string_view local_only = "local_only";
inline constexpr std::string_view active = "active";
inline constexpr std::string_view inactive = "inactive";
inline constexpr std::string_view emptied_after_session = "emptied_after_session";
inline constexpr std::string_view refused = "refused";
}  // namespace value

// One finding: its part and its key.
struct Finding {
    std::string_view part;
    std::string_view key;
};

// Every finding doctor may report.
inline constexpr std::array findings{
    Finding{part::prefix, key::status},
    Finding{part::prefix, key::accepted_drive_mappings},
    Finding{part::prefix, key::hardened},
    Finding{part::prefix, key::inspected_user_folders},
    Finding{part::prefix, key::panel_prefixes},
    Finding{part::prefix, key::made_by_runtime},
    Finding{part::prefix, key::panel_prefixes_to_update},
    Finding{part::runtime, key::status},
    Finding{part::runtime, key::host_architecture},
    Finding{part::runtime, key::provider_id},
    Finding{part::runtime, key::provider_version},
    Finding{part::runtime, key::runtime_architecture},
    Finding{part::runtime, key::translation},
    Finding{part::runtime, key::tree_sha256},
    Finding{part::runtime, key::windows_32bit},
    Finding{part::sandbox, key::status},
    Finding{part::sandbox, key::capabilities},
    Finding{part::sandbox, key::host_name},
    Finding{part::sandbox, key::network},
    Finding{part::sandbox, key::no_new_privileges},
    Finding{part::sandbox, key::system_call_filter},
    Finding{part::sandbox, key::temporary_files},
    Finding{part::sandbox, key::user_namespaces},
};

}  // namespace kst::contract::doctor_data
