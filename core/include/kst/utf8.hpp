#pragma once

#include <string_view>

namespace kst {

// True when the bytes are well-formed UTF-8: no overlong forms, no UTF-16
// surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text);

}  // namespace kst
