/*
 * Decodes, checks, repairs, shortens and encodes UTF-8. decode_utf8_at decides what is well
 * formed; next_utf8_scalar, valid_utf8 and repaired_utf8 step through the text by the length it
 * returns, and the last of them swaps what it rejects for the replacement character. Encoding goes
 * through append_utf8, which utf8_from_utf16 also relies on to replace lone surrogates.
 */
#include "kst/utf8.hpp"

#include <algorithm>

namespace kst {
namespace {

bool is_surrogate(char32_t value) { return value >= 0xD800 && value <= 0xDFFF; }

}  // namespace

// `i` must be below text.size(), because the lead byte is read without a bounds check.
Utf8Unit decode_utf8_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1, true};

    // The well-formed sequences: the lead byte fixes the length and the range
    // of the second byte, which is where overlong forms, surrogates and values
    // past U+10FFFF are told apart; every later byte is 80..BF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};  // a continuation byte, C0, C1 or F5..FF never starts a sequence
    }

    std::size_t taken = 1;
    while (taken < length && i + taken < text.size()) {
        const unsigned char next = byte(i + taken);
        if (next < low || next > high) break;
        // Each step appends six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
        ++taken;
        low = 0x80, high = 0xBF;
    }
    // Only the bytes that fitted are consumed, so the one that broke the sequence is decoded
    // afresh: E2 82 41 gives a bad unit of length 2, then the letter A.
    if (taken < length) return {replacement_scalar, taken, false};
    return {value, length, true};
}

// On failure neither `i` nor `scalar` changes, so `i` still marks where the bad sequence starts.
bool next_utf8_scalar(std::string_view text, std::size_t& i, char32_t& scalar) {
    const Utf8Unit unit = decode_utf8_at(text, i);
    if (!unit.well_formed) return false;
    scalar = unit.scalar;
    i += unit.length;
    return true;
}

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Unit unit = decode_utf8_at(text, i);
        if (!unit.well_formed) return false;
        i += unit.length;
    }
    return true;
}

std::string repaired_utf8(std::string_view bytes, std::size_t byte_limit, ScalarFilter refused) {
    std::string out;
    out.reserve(std::min(bytes.size(), byte_limit));
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Unit unit = decode_utf8_at(bytes, i);
        const bool kept = unit.well_formed && (refused == nullptr || !refused(unit.scalar));
        const std::string_view piece = kept ? bytes.substr(i, unit.length) : replacement_character;
        // `out` never exceeds the limit, so the subtraction cannot wrap. Stopping at the first
        // piece that does not fit keeps characters whole: with a limit of 4, "ab" followed by a
        // three-byte character yields "ab".
        if (piece.size() > byte_limit - out.size()) break;
        out += piece;
        i += unit.length;
    }
    return out;
}

void truncate_to_scalars(std::string& text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        // Cuts where character number limit + 1 starts: for "aéb" and a limit of 2 that is index
        // 3, after both bytes of é. Text within the limit is left as it is.
        if (starts_character && count++ == limit) {
            text.resize(i);
            return;
        }
    }
}

void append_utf8(std::string& out, char32_t scalar) {
    if (scalar > 0x10FFFF || is_surrogate(scalar)) scalar = replacement_scalar;
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra ++i skips the low
            // half, which would otherwise be handled again as a lone surrogate.
            append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
            ++i;
        } else {
            append_utf8(out, unit);  // a lone surrogate becomes U+FFFD there
        }
    }
    return out;
}

}  // namespace kst
