// The redaction filter on arbitrary bytes and home directories. It must never
// crash, must hold its output cap, must return well-formed UTF-8 without NUL or
// CR, and its executable expression (rewritten so it cannot rescan runs) must
// match exactly what the documented pattern matches on short ASCII text.
//
// Input layout: the first byte selects the home directory (high bit set: none;
// otherwise its low six bits give the length of a home taken from the next
// bytes); the rest is the text.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "kst/diagnostics.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// Scalar values in well-formed UTF-8, or none when the text is not well formed.
std::optional<std::size_t> scalar_values(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || lead > 0xF4 || text.size() - i < length) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::nullopt;
        }
        i += length;
    }
    return count;
}

// The executable pattern exactly as documented, run by the interpreter: the
// reference for the filter's rewritten form. Short inputs keep it fast.
std::string documented_executable_replace(std::string_view text) {
    static pcre2_code* const code = [] {
        constexpr std::string_view pattern = R"((?i)(?:[^\s\"'/\\]+|\"[^\"\r\n]+\")\.exe\b)";
        int error = 0;
        PCRE2_SIZE offset = 0;
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset, nullptr);
    }();
    require(code != nullptr);
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    std::string out;
    std::size_t scan = 0;
    while (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), scan, 0, data, nullptr) > 0) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        out.append(text, scan, ovector[0] - scan);
        out += "<PANEL.exe>";
        scan = ovector[1];
    }
    pcre2_match_data_free(data);
    out.append(text, scan);
    return out;
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<std::string_view> home;
    std::size_t text_start = 1;
    if ((data[0] & 0x80) == 0) {
        const std::size_t length = std::min<std::size_t>(data[0] & 0x3F, size - 1);
        home = bytes.substr(1, length);
        text_start += length;
    }
    const std::string_view text = bytes.substr(text_start);

    const std::string output = kst::redact_diagnostic_text(text, home);
    const auto count = scalar_values(output);
    require(count.has_value());
    require(*count <= kst::redaction_output_char_limit);
    require(output.find('\0') == std::string::npos && output.find('\r') == std::string::npos);

    if (text.size() <= 256 && is_ascii(text)) {
        require(kst::regex_replace(text, kst::executable_regex(), "<PANEL.exe>") ==
                documented_executable_replace(text));
    }
    return 0;
}
