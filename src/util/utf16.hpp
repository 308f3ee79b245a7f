#pragma once
#include <string>
#include <string_view>

namespace vexlo {

// UTF-8 to UTF-16 code units; invalid UTF-8 sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);
// Number of UTF-16 code units the UTF-8 text takes (code points above U+FFFF count two).
std::size_t utf16_length(std::string_view text);

}  // namespace vexlo
