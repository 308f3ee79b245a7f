/*
 * Converts text between UTF-8 and UTF-16 and measures the result of either conversion without
 * building it. Malformed input turns into U+FFFD instead of an error. utf8_length sizes the buffer
 * that utf16_to_utf8 fills, so the two must pair surrogates by the same rule, or the reserved size
 * no longer matches what is written.
 */
#include "util/utf16.hpp"

#include <cstdint>

#include "util/text_case.hpp"

namespace vexlo {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = next_code_point(text, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here: its upper bits, 0x3D, give 0xD83D and its low ten, 0x200, give
      // 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::size_t utf8_length(std::u16string_view units) {
  // One byte a unit, one more from U+0080 and another from U+0800 (an unpaired surrogate becomes U+FFFD,
  // three bytes); a surrogate pair is four bytes, not six.
  std::size_t n = units.size();
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    const bool pair = (u & 0xFC00) == 0xD800 && i + 1 < units.size() && (units[i + 1] & 0xFC00) == 0xDC00;
    // The first unit of a pair adds 1 + 1 + 1 - 2 = 1 and the second adds 3, four together.
    n += std::size_t(u >= 0x80) + std::size_t(u >= 0x800) - 2 * std::size_t(pair);
  }
  return n;
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(utf8_length(units));
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) n += next_code_point(text, i) >= 0x10000 ? 2 : 1;
  return n;
}

}  // namespace vexlo
