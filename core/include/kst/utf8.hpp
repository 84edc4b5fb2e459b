#pragma once

#include <cstddef>
#include <string_view>

namespace kst {

// Decodes the UTF-8 scalar value that starts at `text[i]` (i < text.size())
// and advances `i` past it. Refuses overlong forms, UTF-16 surrogates and
// values past U+10FFFF; `i` is then left where it was.
bool next_utf8_scalar(std::string_view text, std::size_t& i, char32_t& scalar);

// True when the bytes are well-formed UTF-8 in the sense above.
bool valid_utf8(std::string_view text);

}  // namespace kst
