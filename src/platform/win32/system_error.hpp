#pragma once
// The text of the last Win32 error, for errors handed to the user.
#include <windows.h>

#include <string>

#include "platform/dpapi.hpp"

namespace vexlo::platform::win32 {

// The system's message for an error code (Win32 or HRESULT) without its line break, or the code when the
// system has no text for it.
inline std::string error_text(DWORD code) {
  std::string text = format_system_message(code);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "Win32 error " + std::to_string(code) : text;
}

inline std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace vexlo::platform::win32
