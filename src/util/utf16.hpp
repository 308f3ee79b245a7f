#pragma once
#include <string>
#include <string_view>

namespace vexlo {

// UTF-8 to UTF-16 code units; invalid UTF-8 sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD. Written into one buffer of the exact
// size, so that no earlier, shorter copy of a text that carries a secret is freed on the way.
std::string utf16_to_utf8(std::u16string_view units);
// Number of bytes utf16_to_utf8 writes for the units.
std::size_t utf8_length(std::u16string_view units);
// Number of UTF-16 code units the UTF-8 text takes (code points above U+FFFF count two).
std::size_t utf16_length(std::string_view text);

}  // namespace vexlo
