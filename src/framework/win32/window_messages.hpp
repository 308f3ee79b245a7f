#pragma once
// What the program's windows do with their messages on the Windows host, beside the platform's own
// handling: an undecorated window owns its frame (no system caption or border, resize bands of its own),
// the keyboard focus goes on into the web view, the view follows the window's size and position, the
// minimum size and DPI changes are honoured, and a first show reaches the browser fallback.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "framework/types.hpp"
#include "framework/webview/view_host.hpp"

namespace vexlo::fw::detail {

struct ViewWindow {
  std::string label;
  std::optional<LogicalSize> min_size;  // inner size in logical pixels
  bool transparent = false;  // see-through: paints nothing of its own
  bool frameless = false;    // undecorated: the system draws no caption or border
  bool resizable = true;
  webview::ViewHost* views = nullptr;  // none without a web view runtime
  // Runs a call into the views later, from the UI thread's own queue; none: calls run at once.
  std::function<void(std::function<void(webview::ViewHost&)>)> later;
  std::function<void()> shown;  // the window is being shown
  bool in_browser = false;       // its page is served to the user's browser: the window stays hidden
  bool view_ready = false;       // its view is built and shows the page
  bool shadow = true;            // undecorated: the desktop draws a shadow (else no frame at all)
  std::optional<Rgba> background;  // the colour the page is shown on; none: the system's
};

// The answer for a message this handling takes over; none lets the platform's handling go on.
std::optional<LRESULT> handle_view_window_message(const ViewWindow& window, HWND hwnd, UINT message, WPARAM wparam,
                                                  LPARAM lparam);

// Applies the window options the system draws to a newly built window: an undecorated one has its frame
// recomputed by its own handling (built before it) and gets its shadow, or, without one, no frame of the
// desktop's at all.
void apply_window_options(HWND hwnd, const WindowConfig& config);
// Makes a transparent window see-through once its web view paints it, and opaque again when it no longer
// does (a see-through window that nothing paints would be an invisible box catching clicks).
void set_see_through(HWND hwnd, bool see_through);

}  // namespace vexlo::fw::detail
