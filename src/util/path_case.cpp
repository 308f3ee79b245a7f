#include "util/path_case.hpp"

#include <unicode/uchar.h>

#ifdef _WIN32
#include <windows.h>

#include "util/utf16.hpp"
#else
#include "util/text_case.hpp"
#endif

namespace vexlo {

char16_t path_upcase_unit(char16_t unit) {
  if (unit < 0x80) return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
  if (unit == 0x0131 || unit == 0x017F || (unit >= 0xD800 && unit <= 0xDFFF)) return unit;
  const UChar32 upper = u_toupper(unit);
  // A capital outside the basic plane would need two units: the unit stays.
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

std::string path_case_key(std::string_view utf8) {
#ifdef _WIN32
  // Without LCMAP_LINGUISTIC_CASING the mapping is the file system's: unit for unit, whatever the locale.
  // Its result then goes through the rule too: Wine's table, for one, leaves the final sigma and the
  // title-case letters that Windows' own tables and Unicode's mapping upper-case.
  std::u16string units = utf8_to_utf16(utf8);
  if (!units.empty()) {
    std::u16string upper(units.size(), u'\0');
    const int written = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<LPCWSTR>(units.data()),
                                      static_cast<int>(units.size()), reinterpret_cast<LPWSTR>(upper.data()),
                                      static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (written == static_cast<int>(units.size())) units = std::move(upper);
  }
  for (char16_t& unit : units) unit = path_upcase_unit(unit);
  return utf16_to_utf8(units);
#else
  // A name on Linux may hold bytes that are no UTF-8: they stay as they are, so that two such names stay
  // two. Letters beyond the basic plane have no case in the rule.
  std::string key;
  key.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t length = utf8_sequence_length(utf8, pos);
    if (length == 0) {
      key += utf8[pos++];
      continue;
    }
    std::size_t next = pos;
    const char32_t code_point = next_code_point(utf8, next);
    if (code_point <= 0xFFFF) {
      append_utf8(key, path_upcase_unit(static_cast<char16_t>(code_point)));
    } else {
      key.append(utf8.substr(pos, length));
    }
    pos += length;
  }
  return key;
#endif
}

}  // namespace vexlo
