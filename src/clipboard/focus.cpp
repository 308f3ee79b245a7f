/*
 * Answers whose window has the focus and moves the focus to another window, using native handles
 * and the application's labelled windows. Handle 0 stands for no window throughout.
 */
#include "clipboard/focus.hpp"

#include <thread>

#include "platform/process.hpp"

namespace vexlo::paste_focus {

bool is_own_window(platform::Hwnd hwnd) {
  if (hwnd == 0) return true;
  auto info = platform::window_info(hwnd);
  return info && info->pid == platform::current_process_id();
}

// The 0 test comes first because is_own_window counts 0 as own. The labels are then asked one by
// one, and a failed focus query counts as not focused.
bool is_app_foreground(const fw::AppHandle& app) {
  platform::Hwnd fg = platform::foreground_window();
  if (fg != 0 && is_own_window(fg)) return true;
  for (const char* label : {"main", "notes", "preview", "diagnostics", "passwords"}) {
    auto window = app.get_window(label);
    if (!window) continue;
    auto focused = window->is_focused();
    if (focused && *focused) return true;
  }
  return false;
}

bool bring_to_foreground(platform::Hwnd hwnd) {
  auto info = platform::window_info(hwnd);
  if (!info || !info->alive) return false;
  // A window already in front returns here, without the wait below.
  if (platform::foreground_window() == hwnd) return true;
  if (info->minimized) platform::update_window(hwnd, [](platform::WindowInfo& w) { w.minimized = false; });
  platform::set_foreground_window(hwnd);
  // Blocks the calling thread; the result is then read from the system instead of being assumed
  // from the request.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  return platform::foreground_window() == hwnd;
}

void close_preview(const fw::AppHandle& app) {
  if (auto preview = app.get_window("preview")) (void)preview->destroy();
}

void navigate(const fw::AppHandle& app, const std::string& tab) { (void)app.emit_to("main", "navigate", tab); }

platform::Hwnd window_handle(const fw::AppHandle& app, const std::string& label) {
  auto window = app.get_window(label);
  return window && window->alive() ? window->native_handle() : 0;
}

}  // namespace vexlo::paste_focus
