#pragma once
// UTF-8 decoding and Unicode lower-casing.
#include <cstddef>
#include <string>
#include <string_view>

namespace vexlo {

bool is_valid_utf8(std::string_view text);
// The length of the well-formed UTF-8 sequence at pos (1 to 4), or 0 when none starts there: the
// sequences of the Unicode standard's table, tested byte by byte (inline: megabytes of text a search
// answer goes through it).
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned char lead = p[0];
  const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(p[1]) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // No overlong forms after E0, no surrogates after ED.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return left >= 3 && p[1] >= low && p[1] <= high && continuation(p[2]) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // No overlong forms after F0, nothing above U+10FFFF after F4.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && p[1] >= low && p[1] <= high && continuation(p[2]) && continuation(p[3]) ? 4 : 0;
  }
  return 0;
}

// Decodes the code point at `pos` and moves `pos` past it; an invalid sequence gives U+FFFD and
// moves one byte on.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Like next_code_point, but an invalid sequence is passed over whole: its longest start of a
// well-formed sequence (at least one byte) gives one U+FFFD, as ICU and WHATWG decoders count.
char32_t next_code_point_whole(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t cp);

// The text as valid UTF-8: a copy of it when it is valid, else with each invalid sequence (as
// next_code_point_whole passes it over) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the full Unicode lower-case mapping of one code point taken alone (which may be longer
// than one code point, as for U+0130); a code point without one is appended unchanged.
void append_lower_code_point(std::string& out, char32_t cp);

// Full Unicode lower-casing of a whole text (context rules such as the final sigma apply).
std::string unicode_lower(std::string_view text);

}  // namespace vexlo
