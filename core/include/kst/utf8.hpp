#pragma once

// UTF-8: the one decoder and encoder of the core. Well-formed means the
// sequences of the Unicode standard: no overlong forms, no UTF-16 surrogates,
// nothing past U+10FFFF. Where bytes are not well formed, each "maximal
// subpart" (the longest start of a well-formed sequence found there, or else
// one byte) becomes one U+FFFD, as Unicode and the WHATWG encoding standard
// recommend, so every reader of the same bytes shows the same text.

#include <cstddef>
#include <string>
#include <string_view>

namespace kst {

inline constexpr char32_t replacement_scalar = 0xFFFD;
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// What the bytes at one position hold: a well-formed sequence and its scalar
// value, or a maximal subpart (scalar U+FFFD). `length` is never 0.
struct Utf8Unit {
    char32_t scalar = replacement_scalar;
    std::size_t length = 1;
    bool well_formed = false;
};

// Decodes at `text[i]`; requires i < text.size().
Utf8Unit decode_utf8_at(std::string_view text, std::size_t i);

// Decodes the scalar value that starts at `text[i]` (i < text.size()) and
// advances `i` past it; false, with `i` left where it was, when the bytes
// there are not well formed.
bool next_utf8_scalar(std::string_view text, std::size_t& i, char32_t& scalar);

// True when all the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view text);

// The bytes as text, each maximal subpart replaced by U+FFFD. With a
// `byte_limit`, the longest such text of at most that many bytes that ends on
// a character boundary; bytes past what fits are not read. With `refused`,
// every scalar value for which it is true is replaced as well.
using ScalarFilter = bool (*)(char32_t scalar);
std::string repaired_utf8(std::string_view bytes, std::size_t byte_limit = std::string_view::npos,
                          ScalarFilter refused = nullptr);

// Keeps the first `limit` scalar values of well-formed text.
void truncate_to_scalars(std::string& text, std::size_t limit);

// Appends the UTF-8 form of a scalar value (a value that is none, such as a
// surrogate, is appended as U+FFFD).
void append_utf8(std::string& out, char32_t scalar);

// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);

}  // namespace kst
