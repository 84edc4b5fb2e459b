#include "kst/error.hpp"

namespace kst {
namespace {

constexpr std::array<std::string_view, 9> launcher_code_texts{
    "unsafe_state_path",
    "state_io_failed",
    "invalid_trust_store",
    "stage_conflict",
    "stage_verification_failed",
    "invalid_runtime_manifest",
    "runtime_integrity_failed",
    "unsupported_host_architecture",
    "unsafe_prefix",
};

constexpr std::array<std::string_view, 10> inspection_code_texts{
    "invalid_extension", "invalid_file_type",   "invalid_size",          "read_failed",          "source_changed",
    "malformed_pe",      "unsupported_machine", "unsupported_subsystem", "missing_version_info", "identity_mismatch",
};

template <class Code, std::size_t N>
std::string_view text_of(Code code, const std::array<std::string_view, N>& texts) {
    const auto index = static_cast<std::size_t>(code);
    return index < texts.size() ? texts[index] : std::string_view{};
}

template <class Code, std::size_t N>
std::optional<Code> code_of(std::string_view text, const std::array<std::string_view, N>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == text) return static_cast<Code>(i);
    }
    return std::nullopt;
}

}  // namespace

std::string_view code_text(LauncherErrorCode code) { return text_of(code, launcher_code_texts); }
std::string_view code_text(InspectionErrorCode code) { return text_of(code, inspection_code_texts); }

std::optional<LauncherErrorCode> launcher_error_code_from_text(std::string_view text) {
    return code_of<LauncherErrorCode>(text, launcher_code_texts);
}
std::optional<InspectionErrorCode> inspection_error_code_from_text(std::string_view text) {
    return code_of<InspectionErrorCode>(text, inspection_code_texts);
}

const std::array<LauncherMessage, 26>& launcher_message_catalogue() {
    using C = LauncherErrorCode;
    static const std::array<LauncherMessage, 26> catalogue{{
        {C::unsafe_state_path, msg::state_file_unsafe},
        {C::unsafe_state_path, msg::state_directory_unsafe},
        {C::unsafe_state_path, msg::trust_store_path_unsafe},
        {C::unsafe_state_path, msg::trust_store_no_parent},
        {C::state_io_failed, msg::state_io},
        {C::state_io_failed, msg::file_changed},
        {C::state_io_failed, msg::file_too_large},
        {C::state_io_failed, msg::trust_temp_failed},
        {C::invalid_trust_store, msg::trust_schema},
        {C::invalid_trust_store, msg::trust_duplicate},
        {C::invalid_trust_store, msg::trust_invalid_record},
        {C::invalid_trust_store, msg::trust_too_large},
        {C::invalid_trust_store, msg::trust_not_json},
        {C::invalid_trust_store, msg::trust_not_serializable},
        {C::stage_conflict, msg::stage_exists},
        {C::stage_conflict, msg::stage_not_writable},
        {C::stage_verification_failed, msg::stage_post_copy},
        {C::stage_verification_failed, msg::stage_digest_mismatch},
        {C::stage_verification_failed, msg::stage_trusted_digest_invalid},
        {C::stage_verification_failed, msg::stage_writable},
        {C::stage_verification_failed, msg::stage_policy},
        {C::stage_verification_failed, msg::stage_not_trusted},
        {C::invalid_runtime_manifest, msg::runtime_manifest_invalid},
        {C::runtime_integrity_failed, msg::runtime_integrity},
        {C::unsupported_host_architecture, msg::runtime_host},
        {C::unsafe_prefix, msg::prefix_unsafe},
    }};
    return catalogue;
}

const std::array<InspectionMessage, 16>& inspection_message_catalogue() {
    using C = InspectionErrorCode;
    static const std::array<InspectionMessage, 16> catalogue{{
        {C::invalid_extension, msg::invalid_extension},
        {C::invalid_file_type, msg::invalid_file_type},
        {C::invalid_size, msg::invalid_size},
        {C::read_failed, msg::read_not_inspected},
        {C::read_failed, msg::read_not_opened},
        {C::read_failed, msg::read_metadata},
        {C::read_failed, msg::read_incomplete},
        {C::read_failed, msg::read_metadata_verify},
        {C::source_changed, msg::changed_before},
        {C::source_changed, msg::changed_during},
        {C::malformed_pe, msg::malformed_pe},
        {C::unsupported_machine, msg::unsupported_machine},
        {C::unsupported_subsystem, msg::unsupported_subsystem},
        {C::missing_version_info, msg::missing_version_info},
        {C::identity_mismatch, msg::identity_mismatch},
        {C::source_changed, msg::changed_before_trust},
    }};
    return catalogue;
}

const std::array<std::string_view, 2>& outcome_message_catalogue() {
    static const std::array<std::string_view, 2> catalogue{msg::panel_accepted, msg::panel_trusted};
    return catalogue;
}

const std::string& StageError::display() const {
    return std::visit([](const auto& e) -> const std::string& { return e.display(); }, error_);
}

std::string_view StageError::code_text() const {
    return std::visit([](const auto& e) { return e.code_text(); }, error_);
}

}  // namespace kst
