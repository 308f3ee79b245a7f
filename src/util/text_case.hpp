#pragma once
// UTF-8 decoding and Unicode lower-casing.
#include <cstddef>
#include <string>
#include <string_view>

namespace vexlo {

bool is_valid_utf8(std::string_view text);

// Decodes the code point at `pos` and moves `pos` past it; an invalid sequence gives U+FFFD and
// moves one byte on.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Like next_code_point, but an invalid sequence is passed over whole: its longest start of a
// well-formed sequence (at least one byte) gives one U+FFFD, as ICU and WHATWG decoders count.
char32_t next_code_point_whole(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t cp);

// Appends the full Unicode lower-case mapping of one code point taken alone (which may be longer
// than one code point, as for U+0130); a code point without one is appended unchanged.
void append_lower_code_point(std::string& out, char32_t cp);

// Full Unicode lower-casing of a whole text (context rules such as the final sigma apply).
std::string unicode_lower(std::string_view text);

}  // namespace vexlo
