#include "kst/utf8.hpp"

namespace kst {

bool next_utf8_scalar(std::string_view text, std::size_t& i, char32_t& scalar) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        scalar = lead;
        ++i;
        return true;
    }
    std::size_t length = 0;
    char32_t minimum = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, value = lead & 0x07;
    } else {
        return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return false;
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    scalar = value;
    i += length;
    return true;
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    char32_t scalar = 0;
    while (i < text.size()) {
        if (!next_utf8_scalar(text, i, scalar)) return false;
    }
    return true;
}

}  // namespace kst
