#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexlo::platform {

using Hwnd = std::uintptr_t;

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// A top-level window of the desktop, ours or another program's.
struct WindowInfo {
  Hwnd hwnd = 0;
  std::uint32_t pid = 0;
  std::uint32_t thread_id = 0;
  std::string title;
  std::optional<std::string> label;  // the framework label of our own windows
  Rect rect;
  bool visible = false;
  bool minimized = false;
  bool alive = true;
  bool always_on_top = false;
  bool focusable = true;
};

struct MonitorInfo {
  Rect area;
  Rect work;
  double scale = 1.0;
};

// Adds a window on top of the z-order and gives its new handle.
Hwnd create_window(WindowInfo info);
std::optional<WindowInfo> window_info(Hwnd hwnd);
// Changes a live window; false when the handle is dead.
bool update_window(Hwnd hwnd, const std::function<void(WindowInfo&)>& change);
bool destroy_window(Hwnd hwnd);
// All windows, top of the z-order first (dead ones included, so handles can be checked).
std::vector<WindowInfo> all_windows();

Hwnd foreground_window();
// Makes a window the foreground window (and top of the z-order); false for a dead or hidden one.
bool set_foreground_window(Hwnd hwnd);
// Called with (previous, new) after each foreground change, on the changing thread.
void add_foreground_listener(std::function<void(Hwnd, Hwnd)> listener);

std::vector<MonitorInfo> monitors();
void set_monitors(std::vector<MonitorInfo> monitors);

}  // namespace vexlo::platform
