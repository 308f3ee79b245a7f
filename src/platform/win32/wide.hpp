#pragma once
// UTF-8 ↔ the UTF-16 wide strings of the Win32 calls, and the Win32 error of the last failed call.
#include <string>
#include <string_view>

#include "util/utf16.hpp"

namespace vexlo::platform::win32 {

inline std::wstring to_wide(std::string_view utf8) {
  std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

inline std::string from_wide(std::wstring_view wide) {
  return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

}  // namespace vexlo::platform::win32
