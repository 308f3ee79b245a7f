#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexlo::platform {

using Hwnd = std::uintptr_t;
using Hmonitor = std::uintptr_t;

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// Window style bits the program looks at (GWL_STYLE).
inline constexpr std::uint32_t kWsBorder = 0x00800000;
inline constexpr std::uint32_t kWsDlgFrame = 0x00400000;
inline constexpr std::uint32_t kWsCaption = 0x00C00000;
inline constexpr std::uint32_t kWsSysMenu = 0x00080000;
inline constexpr std::uint32_t kWsThickFrame = 0x00040000;
inline constexpr std::uint32_t kWsMinimizeBox = 0x00020000;
inline constexpr std::uint32_t kWsMaximizeBox = 0x00010000;
inline constexpr std::uint32_t kWsPopup = 0x80000000;
inline constexpr std::uint32_t kWsOverlappedWindow =
    kWsCaption | kWsSysMenu | kWsThickFrame | kWsMinimizeBox | kWsMaximizeBox;

// A top-level window of the desktop, ours or another program's.
struct WindowInfo {
  Hwnd hwnd = 0;
  std::uint32_t pid = 0;
  std::uint32_t thread_id = 0;
  std::string title;
  std::optional<std::string> label;  // the framework label of our own windows
  Rect rect;
  std::uint32_t style = kWsOverlappedWindow;
  bool visible = false;
  bool minimized = false;
  bool alive = true;
  bool always_on_top = false;
  bool focusable = true;
  bool skip_taskbar = false;  // no taskbar button or Alt+Tab entry (a tool window)
  std::uint32_t frame_changes = 0;  // SetWindowPos calls with SWP_FRAMECHANGED (observable in tests)
};

struct MonitorInfo {
  Rect area;
  Rect work;
  double scale = 1.0;
};

// Adds a window on top of the z-order and gives its new handle. On Windows the window belongs to the
// calling thread, which pumps its messages.
Hwnd create_window(WindowInfo info);
std::optional<WindowInfo> window_info(Hwnd hwnd);
// Changes a live window; false when the handle is dead.
bool update_window(Hwnd hwnd, const std::function<void(WindowInfo&)>& change);
bool destroy_window(Hwnd hwnd);
// All windows, top of the z-order first (dead ones included, so handles can be checked).
std::vector<WindowInfo> all_windows();

Hwnd foreground_window();
// Activation by the framework or the user: makes a window the foreground window (and top of the
// z-order) without the foreground-lock rule; false for a dead or hidden one.
bool set_foreground_window(Hwnd hwnd);
// Called with (previous, new) after each foreground change, on the changing thread.
void add_foreground_listener(std::function<void(Hwnd, Hwnd)> listener);
// Called with (handle, rect before, rect after) after a live window's rectangle changed, on the
// changing thread, whoever moved it (framework, SetWindowPos, the user).
void add_geometry_listener(std::function<void(Hwnd, const Rect&, const Rect&)> listener);

std::vector<MonitorInfo> monitors();
void set_monitors(std::vector<MonitorInfo> monitors);

// ---- Win32-shaped calls ----

inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNoActivate = 4;
inline constexpr int kSwShow = 5;
inline constexpr int kSwMinimize = 6;
inline constexpr int kSwRestore = 9;

inline constexpr std::uint32_t kSwpNoSize = 0x0001;
inline constexpr std::uint32_t kSwpNoMove = 0x0002;
inline constexpr std::uint32_t kSwpNoZOrder = 0x0004;
inline constexpr std::uint32_t kSwpNoActivate = 0x0010;
inline constexpr std::uint32_t kSwpFrameChanged = 0x0020;

inline constexpr int kGwlStyle = -16;

inline constexpr std::uint32_t kMonitorDefaultToNull = 0;
inline constexpr std::uint32_t kMonitorDefaultToPrimary = 1;
inline constexpr std::uint32_t kMonitorDefaultToNearest = 2;
inline constexpr std::uint32_t kMonitorInfoSize = 40;  // sizeof(MONITORINFO)

inline constexpr int kSmXVirtualScreen = 76;
inline constexpr int kSmYVirtualScreen = 77;
inline constexpr int kSmCxVirtualScreen = 78;
inline constexpr int kSmCyVirtualScreen = 79;
inline constexpr int kSmCMonitors = 80;

// GetCurrentThreadId: a distinct id for each thread of this process.
std::uint32_t current_thread_id();
// GetWindowThreadProcessId: the thread id, 0 for a handle that is not a window; stores the pid.
std::uint32_t get_window_thread_process_id(Hwnd hwnd, std::uint32_t* pid = nullptr);
bool is_window(Hwnd hwnd);
bool is_iconic(Hwnd hwnd);
// SetForegroundWindow: refused (false) unless the foreground is none or belongs to this process, or
// the calling thread's input is attached to the foreground window's thread.
bool win_set_foreground_window(Hwnd hwnd);
// AttachThreadInput; fails for a thread with itself, for 0, and for a detach that was never attached.
bool attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach);
bool bring_window_to_top(Hwnd hwnd);
// ShowWindow; gives whether the window was visible before.
bool show_window(Hwnd hwnd, int command);
// GetWindowLongPtrW / SetWindowLongPtrW for GWL_STYLE (0 on failure; the setter gives the old value).
std::uintptr_t get_window_long_ptr(Hwnd hwnd, int index);
std::uintptr_t set_window_long_ptr(Hwnd hwnd, int index, std::uintptr_t value);
// SetWindowPos with the SWP_* flags above; the insert-after handle is ignored (z-order untouched).
bool set_window_pos(Hwnd hwnd, Hwnd insert_after, std::int32_t x, std::int32_t y, std::int32_t cx,
                    std::int32_t cy, std::uint32_t flags);
// MonitorFromPoint / MonitorFromWindow: 0 when no monitor matches under kMonitorDefaultToNull.
Hmonitor monitor_from_point(Point point, std::uint32_t flags);
Hmonitor monitor_from_window(Hwnd hwnd, std::uint32_t flags);
// GetMonitorInfoW; false for an unknown monitor or a structure size other than kMonitorInfoSize.
bool get_monitor_info(Hmonitor monitor, std::uint32_t struct_size, Rect* area, Rect* work);
// GetCursorPos; false when the call fails.
bool get_cursor_pos(Point* point);
bool set_cursor_pos(Point point);
int get_system_metrics(int index);

}  // namespace vexlo::platform
