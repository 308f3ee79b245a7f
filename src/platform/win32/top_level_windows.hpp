#pragma once
// What the Win32 framework host adds to the program's top-level windows (create_window in
// platform/windows.hpp, which makes them on the calling thread): their messages.
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/windows.hpp"

namespace vexlo::platform::win32 {

// Called on the owning thread for every message of the program's top-level windows before the
// default handling; an answer ends the message. Without one, WM_CLOSE is ignored (closing is the
// framework's decision) and the rest goes to DefWindowProcW.
using WindowMessageHandler =
    std::function<std::optional<std::intptr_t>(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t)>;
void set_window_message_handler(WindowMessageHandler handler);

// Resize bands that one of the program's windows paints itself lie in its client area: what the program
// places and sizes, and what its view covers, is the client less these widths (left, top, right and
// bottom; none until set). Set by the window's own frame computation, on its thread.
void set_client_bands(Hwnd hwnd, const Rect& widths);
Rect client_bands(Hwnd hwnd);

}  // namespace vexlo::platform::win32
