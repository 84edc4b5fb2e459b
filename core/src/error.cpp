/*
 * Turns launcher and inspection error codes into fixed texts and such texts back into codes. Both
 * directions read the same two arrays, where a text's position is the numeric value of its code,
 * so one edit changes both. StageError holds one of several error types in a variant and forwards
 * its questions to the one it holds.
 */
#include "kst/error.hpp"

namespace kst {
namespace {

constexpr auto launcher_code_texts = std::to_array<std::string_view>({
    "unsafe_state_path",
    "state_io_failed",
    "invalid_trust_store",
    "stage_conflict",
    "stage_verification_failed",
    "invalid_runtime_manifest",
    "runtime_integrity_failed",
    "unsupported_host_architecture",
    "unsafe_prefix",
});
// Nine texts require the last enumerator to have the value 8. A code added after unsafe_prefix
// must also replace it here, because only the count is compared.
static_assert(launcher_code_texts.size() == static_cast<std::size_t>(LauncherErrorCode::unsafe_prefix) + 1,
              "one text per code, in the order of the enumeration");

constexpr auto inspection_code_texts = std::to_array<std::string_view>({
    "invalid_extension",
    "invalid_file_type",
    "invalid_size",
    "read_failed",
    "source_changed",
    "malformed_pe",
    "unsupported_machine",
    "unsupported_subsystem",
    "missing_version_info",
    "identity_mismatch",
});
static_assert(inspection_code_texts.size() == static_cast<std::size_t>(InspectionErrorCode::identity_mismatch) + 1,
              "one text per code, in the order of the enumeration");

// A value outside the enumeration gives an empty view instead of a read past the array; a negative
// one becomes a huge index and ends the same way.
template <class Code, std::size_t N>
std::string_view text_of(Code code, const std::array<std::string_view, N>& texts) {
    const auto index = static_cast<std::size_t>(code);
    return index < texts.size() ? texts[index] : std::string_view{};
}

// The match is exact and case-sensitive, and an unknown text gives nullopt.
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

std::span<const LauncherMessage> launcher_message_catalogue() { return msg::launcher_messages; }
std::span<const InspectionMessage> inspection_message_catalogue() { return msg::inspection_messages; }
std::span<const std::string_view> outcome_message_catalogue() { return msg::outcome_messages; }

const std::string& StageError::display() const {
    // The written return type matters: a deduced one would copy the string, and the returned
    // reference would point to a destroyed temporary.
    return std::visit([](const auto& e) -> const std::string& { return e.display(); }, error_);
}

std::string_view StageError::code_text() const {
    return std::visit([](const auto& e) { return e.code_text(); }, error_);
}

}  // namespace kst
