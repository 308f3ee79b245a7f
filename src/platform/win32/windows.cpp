#include "platform/windows.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <shellscalingapi.h>

#include "platform/win32/message_thread.hpp"
#include "platform/win32/system_error.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/top_level_windows.hpp"

namespace vexlo::platform {

using win32::hook_thread;

namespace {

constexpr wchar_t kWindowClass[] = L"VexloWindow";
// Asks one of our windows, from another thread, to activate or destroy itself on its own thread.
constexpr UINT kActivateSelf = WM_APP + 0x110;
constexpr UINT kDestroySelf = WM_APP + 0x111;

HWND as_hwnd(Hwnd hwnd) { return reinterpret_cast<HWND>(hwnd); }
Hwnd as_handle(HWND hwnd) { return reinterpret_cast<Hwnd>(hwnd); }
bool on_owner_thread(HWND hwnd) { return GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId(); }
Rect as_rect(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

// What only this program knows of its own windows: the framework label, frame changes, and the
// windows that died (so their handles can still be looked up as dead).
struct OwnWindow {
  std::optional<std::string> label;
  std::uint32_t frame_changes = 0;
  bool alive = true;
  WindowInfo last;  // as last seen alive
  Rect bands{};     // widths of the resize bands inside its client area
};

// Listeners and the last known foreground and rectangles, for the WinEvent hooks.
struct Desktop {
  std::mutex mutex;
  std::map<Hwnd, OwnWindow> own;
  std::vector<Hwnd> dead_order;
  std::vector<std::function<void(Hwnd, Hwnd)>> foreground_listeners;
  std::vector<std::function<void(Hwnd, const Rect&, const Rect&)>> geometry_listeners;
  Hwnd foreground = 0;
  std::map<Hwnd, Rect> rects;
  bool hooks_installed = false;
  win32::WindowMessageHandler handler;
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

bool is_own(HWND hwnd) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  auto it = d.own.find(as_handle(hwnd));
  return it != d.own.end() && it->second.alive;
}

// One of our windows without a caption owns its frame: around its client there are only the invisible
// resize bands of the framework. What the program places, sizes and tests clicks against is what the user
// sees, its client; any other window (another program's, a decorated one, a minimized one) is its outer
// rectangle.
bool placed_by_client(HWND hwnd) {
  return (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION) == 0 && !IsIconic(hwnd) && is_own(hwnd);
}

Rect bands_of(HWND hwnd) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  auto it = d.own.find(as_handle(hwnd));
  return it != d.own.end() ? it->second.bands : Rect{};
}

// The client less the resize bands the window paints in it.
bool client_on_screen(HWND hwnd, RECT& rect) {
  if (!GetClientRect(hwnd, &rect)) return false;
  SetLastError(0);
  if (MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&rect), 2) == 0 && GetLastError() != 0) return false;
  const Rect bands = bands_of(hwnd);
  rect.left += bands.left;
  rect.top += bands.top;
  rect.right = std::max(rect.left, rect.right - bands.right);
  rect.bottom = std::max(rect.top, rect.bottom - bands.bottom);
  return true;
}

bool placed_rect(HWND hwnd, RECT& rect) {
  if (placed_by_client(hwnd) && client_on_screen(hwnd, rect)) return true;
  return GetWindowRect(hwnd, &rect) != FALSE;
}

// The outer rectangle that puts the window's placed rectangle at `wanted`: its frame as it is now around it.
RECT outer_for(HWND hwnd, const Rect& wanted) {
  RECT out{wanted.left, wanted.top, wanted.right, wanted.bottom};
  RECT outer{}, client{};
  if (!placed_by_client(hwnd) || !GetWindowRect(hwnd, &outer) || !client_on_screen(hwnd, client)) return out;
  out.left -= client.left - outer.left;
  out.top -= client.top - outer.top;
  out.right += outer.right - client.right;
  out.bottom += outer.bottom - client.bottom;
  return out;
}

std::uint32_t ex_style_of(const WindowInfo& info) {
  return (info.always_on_top ? WS_EX_TOPMOST : 0) | (info.focusable ? 0 : WS_EX_NOACTIVATE) |
         (info.skip_taskbar ? WS_EX_TOOLWINDOW : 0);
}

// The live window as the system reports it, with what only we know added.
std::optional<WindowInfo> read_window(HWND hwnd) {
  if (!IsWindow(hwnd)) return std::nullopt;
  WindowInfo info;
  info.hwnd = as_handle(hwnd);
  DWORD pid = 0;
  info.thread_id = GetWindowThreadProcessId(hwnd, &pid);
  info.pid = pid;
  // InternalGetWindowText never sends a message, so a hung window of another program cannot block us.
  wchar_t title[512];
  int length = InternalGetWindowText(hwnd, title, static_cast<int>(std::size(title)));
  info.title = win32::from_wide(std::wstring_view(title, static_cast<std::size_t>(std::max(length, 0))));
  RECT rect{};
  placed_rect(hwnd, rect);
  info.rect = as_rect(rect);
  info.style = static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  auto ex_style = static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  info.visible = IsWindowVisible(hwnd) != FALSE;
  info.minimized = IsIconic(hwnd) != FALSE;
  info.always_on_top = (ex_style & WS_EX_TOPMOST) != 0;
  info.focusable = (ex_style & WS_EX_NOACTIVATE) == 0;
  info.skip_taskbar = (ex_style & WS_EX_TOOLWINDOW) != 0;
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  if (auto it = d.own.find(info.hwnd); it != d.own.end() && it->second.alive) {
    info.label = it->second.label;
    info.frame_changes = it->second.frame_changes;
    it->second.last = info;
  }
  return info;
}

// Every report reaches the listeners from the dispatch thread, whichever thread heard it (the hook thread
// its WinEvents, the UI thread its own windows' activation): the hook thread must never wait on what a
// listener does, and from one thread the reports arrive in the order they were made, so a stale focus
// report cannot overtake a newer one. The caller posts while it holds the desktop's lock, which orders the
// reports as it orders the changes, and writes a refusal to the log only once it let go of the lock: the
// hook thread needs it for every change it hears, and a hook that answers late is dropped by the system.
template <typename Listener, typename... Args>
std::optional<DWORD> tell(const std::vector<Listener>& listeners, const Args&... args) {
  if (listeners.empty()) return std::nullopt;
  return win32::dispatch_thread().post([listeners, args...] {
    for (auto& listener : listeners) listener(args...);
  });
}

// A change is heard twice for our own windows (WinEvent and their window procedure): the last known
// foreground and rectangles let each change through once.
void report_foreground(HWND hwnd) {
  auto& d = desktop();
  Hwnd current = as_handle(hwnd);
  std::optional<DWORD> refused;
  {
    std::lock_guard lock(d.mutex);
    const Hwnd previous = d.foreground;
    d.foreground = current;
    if (previous != current) refused = tell(d.foreground_listeners, previous, current);
  }
  if (refused) win32::report_refused_post(*refused);
}

void report_rect(HWND hwnd) {
  RECT now{};
  if (!placed_rect(hwnd, now)) return;
  auto& d = desktop();
  Rect after = as_rect(now);
  std::optional<DWORD> refused;
  {
    std::lock_guard lock(d.mutex);
    auto [it, first] = d.rects.try_emplace(as_handle(hwnd), after);
    const Rect before = it->second;
    it->second = after;
    if (first || before == after) return;
    refused = tell(d.geometry_listeners, as_handle(hwnd), before, after);
  }
  if (refused) win32::report_refused_post(*refused);
}

void CALLBACK win_event(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
  if (event == EVENT_SYSTEM_FOREGROUND) {
    report_foreground(hwnd);
    return;
  }
  // Only whole top-level windows: the event also fires for carets, cursors and child windows.
  if (object != OBJID_WINDOW || child != CHILDID_SELF || !hwnd || GetAncestor(hwnd, GA_ROOT) != hwnd) return;
  report_rect(hwnd);
}

bool activate(HWND h) {
  if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
  if (SetForegroundWindow(h)) return true;
  // Refused by the foreground lock: share input with the foreground window's thread for the call.
  DWORD self = GetCurrentThreadId();
  DWORD owner = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  bool attached = owner != 0 && owner != self && AttachThreadInput(self, owner, TRUE);
  BringWindowToTop(h);
  bool done = SetForegroundWindow(h) != FALSE;
  if (attached) AttachThreadInput(self, owner, FALSE);
  return done;
}

LRESULT CALLBACK own_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  win32::WindowMessageHandler handler;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    handler = d.handler;
  }
  // Our own windows also report their activation from here, where the system has no WinEvents for them
  // (Wine), whoever answers the message.
  if (message == WM_ACTIVATE && LOWORD(wparam) != WA_INACTIVE) report_foreground(hwnd);
  if (handler)
    if (auto answer = handler(as_handle(hwnd), message, wparam, lparam)) return *answer;
  // Closing is the framework's decision (it may refuse or only hide): the window stays until destroyed.
  if (message == WM_CLOSE) return 0;
  if (message == kActivateSelf) return activate(hwnd);
  if (message == kDestroySelf) return DestroyWindow(hwnd);
  // And their moves.
  if (message == WM_WINDOWPOSCHANGED) report_rect(hwnd);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void register_own_class() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = own_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

// The WinEvent hooks are installed once, on the hook thread, which pumps their out-of-context calls.
void install_event_hooks() {
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    if (d.hooks_installed) return;
    d.hooks_installed = true;
    d.foreground = as_handle(GetForegroundWindow());
  }
  hook_thread().run([] {
    SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, win_event, 0, 0,
                    WINEVENT_OUTOFCONTEXT);
    SetWinEventHook(EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE, nullptr, win_event, 0, 0,
                    WINEVENT_OUTOFCONTEXT);
  });
}

// Remembers the rectangle of one of our windows, so its first move is reported with where it was.
void note_rect(HWND hwnd) {
  RECT rect{};
  if (!placed_rect(hwnd, rect)) return;
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.rects[as_handle(hwnd)] = as_rect(rect);
}

int show_command(const WindowInfo& before, const WindowInfo& after) {
  if (!after.visible) return SW_HIDE;
  if (after.minimized) return SW_SHOWMINNOACTIVE;
  if (before.minimized) return SW_SHOWNOACTIVATE;
  return SW_SHOWNA;
}

}  // namespace

namespace win32 {

void set_window_message_handler(WindowMessageHandler handler) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.handler = std::move(handler);
}

void set_client_bands(Hwnd hwnd, const Rect& widths) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  if (auto it = d.own.find(hwnd); it != d.own.end()) it->second.bands = widths;
}

Rect client_bands(Hwnd hwnd) { return bands_of(as_hwnd(hwnd)); }

}  // namespace win32

Hwnd create_window(WindowInfo info) {
  register_own_class();
  install_event_hooks();
  // The window belongs to the calling thread, which pumps its messages (the framework's UI thread).
  HWND hwnd = CreateWindowExW(ex_style_of(info), kWindowClass, win32::to_wide(info.title).c_str(),
                              info.style & ~static_cast<std::uint32_t>(WS_VISIBLE), info.rect.left, info.rect.top,
                              info.rect.width(), info.rect.height(), nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return 0;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    d.own[as_handle(hwnd)] = OwnWindow{info.label, 0, true, {}};
  }
  note_rect(hwnd);
  if (info.visible) ShowWindow(hwnd, info.minimized ? SW_SHOWMINNOACTIVE : SW_SHOWNA);
  return as_handle(hwnd);
}

std::optional<WindowInfo> window_info(Hwnd hwnd) {
  if (auto live = read_window(as_hwnd(hwnd))) return live;
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  if (auto it = d.own.find(hwnd); it != d.own.end() && !it->second.alive) return it->second.last;
  return std::nullopt;
}

bool update_window(Hwnd hwnd, const std::function<void(WindowInfo&)>& change) {
  auto before = read_window(as_hwnd(hwnd));
  if (!before) return false;
  WindowInfo after = *before;
  change(after);
  HWND h = as_hwnd(hwnd);
  if (after.title != before->title) SetWindowTextW(h, win32::to_wide(after.title).c_str());
  if (after.label != before->label) {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    if (auto it = d.own.find(hwnd); it != d.own.end()) it->second.label = after.label;
  }
  UINT frame = 0;
  if (after.style != before->style) {
    SetWindowLongPtrW(h, GWL_STYLE, static_cast<LONG_PTR>(after.style & ~static_cast<std::uint32_t>(WS_VISIBLE)) |
                                        (GetWindowLongPtrW(h, GWL_STYLE) & WS_VISIBLE));
    frame = SWP_FRAMECHANGED;
  }
  if (after.focusable != before->focusable || after.skip_taskbar != before->skip_taskbar) {
    constexpr LONG_PTR kOwn = WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW;
    auto ex = GetWindowLongPtrW(h, GWL_EXSTYLE) & ~kOwn;
    SetWindowLongPtrW(h, GWL_EXSTYLE, ex | static_cast<LONG_PTR>(ex_style_of(after) & kOwn));
    frame = SWP_FRAMECHANGED;
  }
  if (after.always_on_top != before->always_on_top)
    SetWindowPos(h, after.always_on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (!(after.rect == before->rect) || frame) {
    const RECT outer = outer_for(h, after.rect);
    SetWindowPos(h, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | frame);
  }
  if (after.visible != before->visible || after.minimized != before->minimized)
    ShowWindow(h, show_command(*before, after));
  return true;
}

bool destroy_window(Hwnd hwnd) {
  auto info = read_window(as_hwnd(hwnd));
  bool own = false;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    auto it = d.own.find(hwnd);
    own = it != d.own.end() && it->second.alive;
  }
  // Another program's window is not ours to destroy.
  if (!info || !own) return false;
  // Only the owning thread may destroy a window: from another thread, the window is asked to.
  bool destroyed = on_owner_thread(as_hwnd(hwnd)) ? DestroyWindow(as_hwnd(hwnd)) != FALSE
                                                  : SendMessageW(as_hwnd(hwnd), kDestroySelf, 0, 0) != 0;
  if (!destroyed) return false;
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  auto& entry = d.own[hwnd];
  entry.alive = false;
  entry.last = *info;
  entry.last.alive = entry.last.visible = false;
  d.rects.erase(hwnd);
  return true;
}

std::vector<WindowInfo> all_windows() {
  std::vector<HWND> handles;
  EnumWindows(
      [](HWND hwnd, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&handles));
  std::vector<WindowInfo> windows;
  for (HWND hwnd : handles)
    if (auto info = read_window(hwnd)) windows.push_back(std::move(*info));
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  for (auto& [hwnd, own] : d.own)
    if (!own.alive) windows.push_back(own.last);
  return windows;
}

Hwnd foreground_window() { return as_handle(GetForegroundWindow()); }

bool set_foreground_window(Hwnd hwnd) {
  HWND h = as_hwnd(hwnd);
  if (!IsWindow(h) || !IsWindowVisible(h)) return false;
  // Our windows are activated by the thread that owns them: the change is then complete on return.
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid == GetCurrentProcessId() && !on_owner_thread(h)) return SendMessageW(h, kActivateSelf, 0, 0) != 0;
  return activate(h);
}

void add_foreground_listener(std::function<void(Hwnd, Hwnd)> listener) {
  install_event_hooks();
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.foreground_listeners.push_back(std::move(listener));
}

void add_geometry_listener(std::function<void(Hwnd, const Rect&, const Rect&)> listener) {
  install_event_hooks();
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.geometry_listeners.push_back(std::move(listener));
}

std::vector<MonitorInfo> monitors() {
  std::vector<MonitorInfo> list;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM out) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(monitor, &info)) return TRUE;
        UINT dpi_x = 96, dpi_y = 96;
        if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = 96;
        auto& monitors = *reinterpret_cast<std::vector<MonitorInfo>*>(out);
        MonitorInfo entry{as_rect(info.rcMonitor), as_rect(info.rcWork), dpi_x / 96.0};
        // The primary monitor comes first, as callers take the first for the primary.
        if (info.dwFlags & MONITORINFOF_PRIMARY) {
          monitors.insert(monitors.begin(), entry);
        } else {
          monitors.push_back(entry);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&list));
  return list;
}

// The display layout is the user's: a real desktop takes no layout from the program.
void set_monitors(std::vector<MonitorInfo>) {}

// ---- Win32-shaped calls ----

std::uint32_t current_thread_id() { return GetCurrentThreadId(); }

std::uint32_t get_window_thread_process_id(Hwnd hwnd, std::uint32_t* pid) {
  DWORD process = 0;
  DWORD thread = GetWindowThreadProcessId(as_hwnd(hwnd), &process);
  if (pid) *pid = process;
  return thread;
}

bool is_window(Hwnd hwnd) { return IsWindow(as_hwnd(hwnd)) != FALSE; }

bool is_iconic(Hwnd hwnd) { return IsIconic(as_hwnd(hwnd)) != FALSE; }

bool win_set_foreground_window(Hwnd hwnd) { return SetForegroundWindow(as_hwnd(hwnd)) != FALSE; }

bool attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach) {
  return AttachThreadInput(from, to, attach ? TRUE : FALSE) != FALSE;
}

bool bring_window_to_top(Hwnd hwnd) { return BringWindowToTop(as_hwnd(hwnd)) != FALSE; }

bool show_window(Hwnd hwnd, int command) { return ShowWindow(as_hwnd(hwnd), command) != FALSE; }

std::uintptr_t get_window_long_ptr(Hwnd hwnd, int index) {
  return static_cast<std::uintptr_t>(GetWindowLongPtrW(as_hwnd(hwnd), index));
}

std::uintptr_t set_window_long_ptr(Hwnd hwnd, int index, std::uintptr_t value) {
  return static_cast<std::uintptr_t>(SetWindowLongPtrW(as_hwnd(hwnd), index, static_cast<LONG_PTR>(value)));
}

bool set_window_pos(Hwnd hwnd, Hwnd insert_after, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                    std::uint32_t flags) {
  if (!SetWindowPos(as_hwnd(hwnd), as_hwnd(insert_after), x, y, cx, cy, flags)) return false;
  if (flags & SWP_FRAMECHANGED) {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    if (auto it = d.own.find(hwnd); it != d.own.end() && it->second.alive) ++it->second.frame_changes;
  }
  return true;
}

Hmonitor monitor_from_point(Point point, std::uint32_t flags) {
  return reinterpret_cast<Hmonitor>(MonitorFromPoint(POINT{point.x, point.y}, flags));
}

Hmonitor monitor_from_window(Hwnd hwnd, std::uint32_t flags) {
  return reinterpret_cast<Hmonitor>(MonitorFromWindow(as_hwnd(hwnd), flags));
}

bool get_monitor_info(Hmonitor monitor, std::uint32_t struct_size, Rect* area, Rect* work) {
  // Only the plain structure is filled here; a larger size would let the call write past it.
  if (struct_size != sizeof(MONITORINFO)) return false;
  MONITORINFO info{};
  info.cbSize = struct_size;
  if (!GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &info)) return false;
  if (area) *area = as_rect(info.rcMonitor);
  if (work) *work = as_rect(info.rcWork);
  return true;
}

bool get_cursor_pos(Point* point) {
  POINT p{};
  if (!point || !GetCursorPos(&p)) return false;
  *point = Point{p.x, p.y};
  return true;
}

bool set_cursor_pos(Point point) { return SetCursorPos(point.x, point.y) != FALSE; }

int get_system_metrics(int index) { return GetSystemMetrics(index); }

}  // namespace vexlo::platform
