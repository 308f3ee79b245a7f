#pragma once
// The window operations the paste engine needs from the desktop layer, kept in one place.
#include <string>

#include "framework/app.hpp"
#include "platform/windows.hpp"

namespace vexlo::paste_focus {

// True when the window belongs to this process; a null handle counts as own.
bool is_own_window(platform::Hwnd hwnd);
// True when the foreground window is ours, or one of our labelled windows reports the focus.
bool is_app_foreground(const fw::AppHandle& app);
// Brings the window to the foreground (restoring it when minimised) and waits 80 ms; whether it is
// the foreground window afterwards.
bool bring_to_foreground(platform::Hwnd hwnd);
// Destroys the preview window when it exists.
void close_preview(const fw::AppHandle& app);
// Emits "navigate" with the tab name to the main window only.
void navigate(const fw::AppHandle& app, const std::string& tab);
// The native handle of a labelled window; 0 when it does not exist.
platform::Hwnd window_handle(const fw::AppHandle& app, const std::string& label);

}  // namespace vexlo::paste_focus
