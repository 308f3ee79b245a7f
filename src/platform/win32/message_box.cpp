/*
 * Shows a message box with a single OK button and blocks the calling thread until it is closed.
 */
#include "platform/message_box.hpp"

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace vexlo::platform {

void message_box(const std::string& caption, const std::string& text, MessageBoxIcon icon) {
  UINT style = MB_OK;
  switch (icon) {
    case MessageBoxIcon::Error: style |= MB_ICONERROR; break;
    case MessageBoxIcon::Warning: style |= MB_ICONWARNING; break;
    case MessageBoxIcon::Information: style |= MB_ICONINFORMATION; break;
    case MessageBoxIcon::None: break;
  }
  // Without an owner, none of the program's windows is disabled meanwhile. Both converted strings
  // live until the call returns.
  MessageBoxW(nullptr, win32::to_wide(text).c_str(), win32::to_wide(caption).c_str(), style);
}

}  // namespace vexlo::platform
