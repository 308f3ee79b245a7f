/*
 * Keeps a pretend desktop in memory (windows in z-order, monitors, cursor, foreground window) and
 * answers Win32-shaped calls and JSON requests from it. The state sits in one Desktop behind one
 * mutex, and functions ending in _locked expect that mutex to be held. A call that moves a window
 * or shifts the foreground collects what happened in a Changes under the lock, releases the lock,
 * and then passes the result to notify, which tells the listeners. That order matters because the
 * mutex is not recursive and notify takes it again.
 */
#include "platform/windows.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include "platform/process.hpp"
#include "platform/sim/windows_state.hpp"

namespace vexlo::platform {
namespace {

using GeometryListener = std::function<void(Hwnd, const Rect&, const Rect&)>;

struct Desktop {
  std::mutex mutex;
  // Destroyed windows stay in the list with alive false until reset_desktop clears it, so a closed
  // handle can be told apart from an unknown one.
  std::vector<WindowInfo> windows;  // z-order, top first
  // Grows by 4 and is not set back by reset_desktop, so a handle is not given out twice unless
  // add_foreign_window is asked to reuse one.
  Hwnd next_handle = 0x10010;
  Hwnd foreground = 0;
  std::vector<MonitorInfo> monitors = sim::default_monitors();
  Point cursor{960, 540};
  std::set<std::pair<std::uint32_t, std::uint32_t>> attached;  // (from thread, to thread)
  sim::DesktopFaults faults;
  std::vector<std::function<void(Hwnd, Hwnd)>> listeners;
  std::vector<GeometryListener> geometry_listeners;
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

// The pointer leads into the windows vector. It goes stale on insert or erase, and after
// raise_locked, which shifts the elements, it may point at another window.
WindowInfo* find(Desktop& d, Hwnd hwnd) {
  auto it = std::find_if(d.windows.begin(), d.windows.end(), [&](const WindowInfo& w) { return w.hwnd == hwnd; });
  return it == d.windows.end() ? nullptr : &*it;
}

// Handle 0 means no window and is refused without a search.
WindowInfo* find_alive(Desktop& d, Hwnd hwnd) {
  auto* w = hwnd ? find(d, hwnd) : nullptr;
  return w && w->alive ? w : nullptr;
}

// What one locked operation changed, told to the listeners after the lock is released.
struct Changes {
  // Equal handles mean the foreground stayed as it was and no foreground listener is called; the
  // default of 0 and 0 is therefore silent.
  Hwnd previous_foreground = 0;
  Hwnd foreground = 0;
  std::vector<std::tuple<Hwnd, Rect, Rect>> moves;
};

void notify(const Changes& changes) {
  // Copied under the lock and called without it, so a listener may use the desktop functions or
  // add further listeners.
  std::vector<std::function<void(Hwnd, Hwnd)>> listeners;
  std::vector<GeometryListener> geometry;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    listeners = d.listeners;
    geometry = d.geometry_listeners;
  }
  for (auto& [hwnd, before, after] : changes.moves)
    for (auto& l : geometry) l(hwnd, before, after);
  if (changes.previous_foreground != changes.foreground)
    for (auto& l : listeners) l(changes.previous_foreground, changes.foreground);
}

// Windows hands the activation to the next visible window when the foreground one goes away.
Hwnd next_active_locked(Desktop& d, Hwnd leaving) {
  // The list runs top first, so the first match is the topmost candidate; with none left the
  // foreground becomes 0.
  for (auto& w : d.windows)
    if (w.hwnd != leaving && w.alive && w.visible && !w.minimized && w.focusable) return w.hwnd;
  return 0;
}

void raise_locked(Desktop& d, Hwnd hwnd) {
  auto it = std::find_if(d.windows.begin(), d.windows.end(), [&](const WindowInfo& w) { return w.hwnd == hwnd; });
  // Brings one element to the front and keeps the order of the rest: A B C with C raised becomes C
  // A B.
  if (it != d.windows.end()) std::rotate(d.windows.begin(), it, it + 1);
}

// Applies a change under the lock and records what the listeners must hear.
bool change_locked(Desktop& d, Hwnd hwnd, const std::function<void(WindowInfo&)>& change, Changes& out) {
  auto* w = find_alive(d, hwnd);
  if (!w) return false;
  Rect before = w->rect;
  change(*w);
  if (!(w->rect == before)) out.moves.emplace_back(hwnd, before, w->rect);
  out.previous_foreground = out.foreground = d.foreground;
  // A window that is hidden or minimized cannot keep the foreground, so it passes to the next
  // candidate; the window itself stays where it is in the z-order.
  if (d.foreground == hwnd && (!w->visible || w->minimized)) out.foreground = d.foreground = next_active_locked(d, hwnd);
  return true;
}

bool activate_locked(Desktop& d, Hwnd hwnd, Changes& out) {
  auto* w = find_alive(d, hwnd);
  // Set before the check, so that a refusal leaves both equal and no foreground change is
  // announced. This overwrites an earlier previous_foreground in out, which is why callers that
  // made a change first save it and put it back.
  out.previous_foreground = out.foreground = d.foreground;
  if (!w || !w->visible) return false;
  w->minimized = false;
  // w must not be used after this: the rotation may have put another window in its place.
  raise_locked(d, hwnd);
  out.foreground = d.foreground = hwnd;
  return true;
}

// The foreground lock: only the foreground's own process, or a thread sharing its input, may hand the
// foreground to another window.
bool may_set_foreground_locked(Desktop& d, std::uint32_t caller_thread) {
  auto* fg = find_alive(d, d.foreground);
  // With no living foreground window there is nothing to protect, so any caller may take the
  // foreground.
  if (!fg) return true;
  if (fg->pid == current_process_id()) return true;
  // The pair must run from the caller's thread to the foreground's thread; an attachment in the
  // opposite direction does not count.
  return d.attached.contains({caller_thread, fg->thread_id});
}

std::int64_t distance_sq(const Rect& r, Point p) {
  // right and bottom lie just outside the rectangle, so the last column is right - 1. For 0 to
  // 1920, x = 1919 gives 0 and x = 1920 gives 1.
  std::int64_t dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - (r.right - 1) : 0);
  std::int64_t dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - (r.bottom - 1) : 0);
  return dx * dx + dy * dy;
}

Hmonitor monitor_at_locked(const Desktop& d, Point p, std::uint32_t flags) {
  if (d.monitors.empty()) return 0;
  std::size_t best = 0;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < d.monitors.size(); ++i) {
    auto distance = distance_sq(d.monitors[i].area, p);
    // Strictly smaller, so of equally near monitors the first in the list is taken.
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  // A monitor handle is its index plus 1, which leaves 0 free for none. Distance 0 means the point
  // lies on the monitor, and the flags then play no part.
  if (best_distance == 0) return best + 1;
  if (flags == kMonitorDefaultToNearest) return best + 1;
  if (flags == kMonitorDefaultToPrimary) {
    // The primary monitor is the one that covers the point (0, 0); if none does, the first in the
    // list stands in.
    for (std::size_t i = 0; i < d.monitors.size(); ++i)
      if (distance_sq(d.monitors[i].area, Point{0, 0}) == 0) return i + 1;
    return 1;
  }
  return 0;
}

}  // namespace

Hwnd create_window(WindowInfo info) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  // Handle and alive are set here whatever the caller put in. The new window goes on top but does
  // not become the foreground, and no listener is called.
  info.hwnd = d.next_handle;
  d.next_handle += 4;
  info.alive = true;
  d.windows.insert(d.windows.begin(), info);
  return info.hwnd;
}

std::optional<WindowInfo> window_info(Hwnd hwnd) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  // Uses find, not find_alive, so a destroyed window still returns its last state with alive
  // false, which window_op tests for.
  if (auto* w = find(d, hwnd)) return *w;
  return std::nullopt;
}

bool update_window(Hwnd hwnd, const std::function<void(WindowInfo&)>& change) {
  Changes changes;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    // The callback runs with the lock held and must not call desktop functions, which would lock
    // the mutex again.
    if (!change_locked(d, hwnd, change, changes)) return false;
  }
  notify(changes);
  return true;
}

bool destroy_window(Hwnd hwnd) {
  Changes changes;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    auto* w = find_alive(d, hwnd);
    if (!w) return false;
    w->alive = false;
    w->visible = false;
    changes.previous_foreground = changes.foreground = d.foreground;
    if (d.foreground == hwnd) changes.foreground = d.foreground = next_active_locked(d, hwnd);
  }
  notify(changes);
  return true;
}

std::vector<WindowInfo> all_windows() {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  return d.windows;
}

Hwnd foreground_window() {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  return d.foreground;
}

bool set_foreground_window(Hwnd hwnd) {
  Changes changes;
  bool ok;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    // The foreground lock is not consulted, unlike in win_set_foreground_window, so window_op can
    // switch windows whichever process owns the foreground.
    ok = activate_locked(d, hwnd, changes);
  }
  notify(changes);
  return ok;
}

void add_foreground_listener(std::function<void(Hwnd, Hwnd)> listener) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.listeners.push_back(std::move(listener));
}

void add_geometry_listener(std::function<void(Hwnd, const Rect&, const Rect&)> listener) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.geometry_listeners.push_back(std::move(listener));
}

std::vector<MonitorInfo> monitors() {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  return d.monitors;
}

void set_monitors(std::vector<MonitorInfo> list) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  // Monitor handles are list positions, so a handle obtained earlier may mean another monitor
  // afterwards. Windows keep their rectangles.
  d.monitors = std::move(list);
}

// ---- Win32-shaped calls ----

std::uint32_t current_thread_id() {
  static std::atomic<std::uint32_t> next{0x40000001};
  // Assigned on a thread's first call and kept for its lifetime; the atomic counter lets threads
  // draw different numbers without a lock.
  thread_local std::uint32_t id = next.fetch_add(1);
  return id;
}

std::uint32_t get_window_thread_process_id(Hwnd hwnd, std::uint32_t* pid) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  auto* w = find_alive(d, hwnd);
  if (!w) {
    if (pid) *pid = 0;
    return 0;
  }
  if (pid) *pid = w->pid;
  return w->thread_id;
}

bool is_window(Hwnd hwnd) {
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    if (find_alive(d, hwnd) != nullptr) return true;
  }
  return sim::message_window_alive(hwnd);
}

bool is_iconic(Hwnd hwnd) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  auto* w = find_alive(d, hwnd);
  return w && w->minimized;
}

bool win_set_foreground_window(Hwnd hwnd) {
  Changes changes;
  bool ok = false;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    // When refused, changes keeps its zeros and notify stays silent.
    if (may_set_foreground_locked(d, current_thread_id())) ok = activate_locked(d, hwnd, changes);
  }
  notify(changes);
  return ok;
}

bool attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach) {
  if (from == 0 || to == 0 || from == to) return false;
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  if (attach) {
    d.attached.insert({from, to});
    return true;
  }
  return d.attached.erase({from, to}) > 0;
}

bool bring_window_to_top(Hwnd hwnd) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  if (!find_alive(d, hwnd)) return false;
  raise_locked(d, hwnd);
  return true;
}

bool show_window(Hwnd hwnd, int command) {
  Changes changes;
  bool was_visible = false;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    auto* w = find_alive(d, hwnd);
    if (!w) return false;
    // The result tells whether the window was visible before, not whether the command worked.
    was_visible = w->visible;
    change_locked(d, hwnd, [command](WindowInfo& info) {
      switch (command) {
        case kSwHide: info.visible = false; break;
        case kSwMinimize: info.visible = true; info.minimized = true; break;
        case kSwShowNoActivate:
        case kSwShow:
        case kSwRestore: info.visible = true; info.minimized = false; break;
        default: break;
      }
    }, changes);
    if (command == kSwShowNoActivate || command == kSwShow || command == kSwRestore) raise_locked(d, hwnd);
    // A restore also activates, as far as the foreground lock lets it.
    if (command == kSwRestore && may_set_foreground_locked(d, current_thread_id())) {
      // activate_locked writes the present foreground over previous_foreground; the value recorded
      // by the change is put back so that listeners hear one step from old to new.
      Hwnd previous = changes.previous_foreground;
      activate_locked(d, hwnd, changes);
      changes.previous_foreground = previous;
    }
  }
  notify(changes);
  return was_visible;
}

std::uintptr_t get_window_long_ptr(Hwnd hwnd, int index) {
  if (index != kGwlStyle) return 0;
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  auto* w = find_alive(d, hwnd);
  return w ? w->style : 0;
}

std::uintptr_t set_window_long_ptr(Hwnd hwnd, int index, std::uintptr_t value) {
  if (index != kGwlStyle) return 0;
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  auto* w = find_alive(d, hwnd);
  // 0 stands for an unknown window or index as well as for an old style of 0.
  if (!w) return 0;
  std::uintptr_t old = w->style;
  w->style = static_cast<std::uint32_t>(value);
  return old;
}

bool set_window_pos(Hwnd hwnd, Hwnd, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                    std::uint32_t flags) {
  Changes changes;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    bool ok = change_locked(d, hwnd, [&](WindowInfo& info) {
      // Taken before left and top change: a window from 100,100 to 500,400 moved to 0,0 with
      // kSwpNoSize has to end at 400,300, not keep its old right and bottom edges.
      auto width = info.rect.width(), height = info.rect.height();
      if (!(flags & kSwpNoMove)) info.rect.left = x, info.rect.top = y;
      if (!(flags & kSwpNoSize)) width = cx, height = cy;
      info.rect.right = info.rect.left + width;
      info.rect.bottom = info.rect.top + height;
      if (flags & kSwpFrameChanged) ++info.frame_changes;
    }, changes);
    if (!ok) return false;
    // The insert-after handle is ignored, so a z-order change here means a move to the top.
    if (!(flags & kSwpNoZOrder)) raise_locked(d, hwnd);
    if (!(flags & kSwpNoActivate) && may_set_foreground_locked(d, current_thread_id())) {
      Hwnd previous = changes.previous_foreground;
      activate_locked(d, hwnd, changes);
      changes.previous_foreground = previous;
    }
  }
  notify(changes);
  return true;
}

Hmonitor monitor_from_point(Point point, std::uint32_t flags) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  return monitor_at_locked(d, point, flags);
}

Hmonitor monitor_from_window(Hwnd hwnd, std::uint32_t flags) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  auto* w = find_alive(d, hwnd);
  if (!w) return 0;
  // The monitor with the largest share of the window; a window off every monitor goes by its centre.
  std::int64_t best_area = 0;
  Hmonitor best = 0;
  for (std::size_t i = 0; i < d.monitors.size(); ++i) {
    const Rect& a = d.monitors[i].area;
    // Width and height of the overlap, 0 or negative when there is none. A window from x 1800 to
    // 2200 over two monitors of equal height that meet at 1920 has 120 columns on the left one and
    // 280 on the right, and gets the right one.
    std::int64_t iw = std::min(a.right, w->rect.right) - std::max(a.left, w->rect.left);
    std::int64_t ih = std::min(a.bottom, w->rect.bottom) - std::max(a.top, w->rect.top);
    if (iw > 0 && ih > 0 && iw * ih > best_area) {
      best_area = iw * ih;
      best = i + 1;
    }
  }
  if (best) return best;
  // Reached when nothing overlaps, which includes a window of zero size lying on a monitor. The
  // flags matter from here on.
  Point centre{w->rect.left + w->rect.width() / 2, w->rect.top + w->rect.height() / 2};
  return monitor_at_locked(d, centre, flags);
}

bool get_monitor_info(Hmonitor monitor, std::uint32_t struct_size, Rect* area, Rect* work) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  // struct_size plays the part of cbSize: a wrong size makes the call fail, as in Win32. On
  // failure neither output is written.
  if (d.faults.monitor_info || struct_size != kMonitorInfoSize) return false;
  if (monitor == 0 || monitor > d.monitors.size()) return false;
  if (area) *area = d.monitors[monitor - 1].area;
  if (work) *work = d.monitors[monitor - 1].work;
  return true;
}

bool get_cursor_pos(Point* point) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  if (d.faults.cursor_pos || !point) return false;
  *point = d.cursor;
  return true;
}

bool set_cursor_pos(Point point) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.cursor = point;
  return true;
}

int get_system_metrics(int index) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  if (index == kSmCMonitors) return static_cast<int>(d.monitors.size());
  if (d.monitors.empty()) return 0;
  // Starts from a real monitor, since zeros would pull the point 0,0 into the bounds. Monitors
  // spanning 0 to 1920 and -1280 to 0 give left -1280 and width 3200.
  Rect bounds = d.monitors.front().area;
  for (auto& m : d.monitors) {
    bounds.left = std::min(bounds.left, m.area.left);
    bounds.top = std::min(bounds.top, m.area.top);
    bounds.right = std::max(bounds.right, m.area.right);
    bounds.bottom = std::max(bounds.bottom, m.area.bottom);
  }
  switch (index) {
    case kSmXVirtualScreen: return bounds.left;
    case kSmYVirtualScreen: return bounds.top;
    case kSmCxVirtualScreen: return bounds.width();
    case kSmCyVirtualScreen: return bounds.height();
    default: return 0;
  }
}

}  // namespace vexlo::platform

namespace vexlo::sim {

using platform::Hwnd;

std::vector<platform::MonitorInfo> default_monitors() {
  return {platform::MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
}

Json windows_state() {
  Json list = Json::array();
  for (auto& w : platform::all_windows()) {
    list.push_back({{"hwnd", w.hwnd},
                    {"pid", w.pid},
                    {"title", w.title},
                    {"label", w.label ? Json(*w.label) : Json(nullptr)},
                    {"x", w.rect.left},
                    {"y", w.rect.top},
                    {"width", w.rect.width()},
                    {"height", w.rect.height()},
                    {"visible", w.visible},
                    {"minimized", w.minimized},
                    {"alive", w.alive},
                    {"always_on_top", w.always_on_top},
                    {"focusable", w.focusable}});
  }
  return list;
}

Json cursor_state() {
  auto& d = platform::desktop();
  std::lock_guard lock(d.mutex);
  return Json{{"x", d.cursor.x}, {"y", d.cursor.y}};
}

namespace {

std::expected<std::int32_t, std::string> int_field(const Json& body, const char* key) {
  if (!body.contains(key) || !body[key].is_number_integer()) return std::unexpected(std::string(key) + " 必须是整数");
  // Read wide and then range-checked, because a direct read as 32 bits would cut the number
  // silently.
  auto value = body[key].get<std::int64_t>();
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(std::string(key) + " 超出范围");
  return static_cast<std::int32_t>(value);
}

bool positive_integer(const Json& body, const char* key) {
  if (!body.contains(key) || !body[key].is_number_integer()) return false;
  // Large unsigned numbers are compared as unsigned; read as int64_t they could turn negative. The
  // limit lets the result fit in 32 bits.
  if (body[key].is_number_unsigned()) return body[key].get<std::uint64_t>() > 0 && body[key].get<std::uint64_t>() <= 0xffffffffULL;
  return body[key].get<std::int64_t>() > 0 && body[key].get<std::int64_t>() <= 0xffffffffLL;
}

std::expected<platform::Rect, std::string> rect_field(const Json& value) {
  if (!value.is_array() || value.size() != 4) return std::unexpected("work 必须是 [left,top,right,bottom]");
  platform::Rect r;
  // Edges in the order left, top, right, bottom, unlike the x, y, width and height of the
  // monitor's own fields.
  std::int32_t* parts[] = {&r.left, &r.top, &r.right, &r.bottom};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!value[i].is_number_integer()) return std::unexpected("work 必须是 [left,top,right,bottom]");
    *parts[i] = value[i].get<std::int32_t>();
  }
  return r;
}

}  // namespace

std::expected<Hwnd, std::string> add_foreign_window(std::uint32_t pid, const std::string& title, platform::Rect rect,
                                                    std::optional<Hwnd> reuse) {
  if (pid == platform::current_process_id()) return std::unexpected("pid 是本程序自己的进程");
  auto& d = platform::desktop();
  platform::Changes changes;
  Hwnd hwnd = 0;
  {
    std::lock_guard lock(d.mutex);
    platform::WindowInfo info;
    info.pid = pid;
    // Derived from the pid, so foreign windows of one process share one thread.
    info.thread_id = 0x20000000U + pid;
    info.title = title;
    info.rect = rect;
    info.visible = true;
    if (reuse) {
      auto* dead = platform::find(d, *reuse);
      if (!dead || dead->alive) return std::unexpected("该句柄不属于已关闭的窗口");
      // The dead entry has to go first, or two entries would carry the same handle and find could
      // return the wrong one. The pointer dead is stale after this.
      std::erase_if(d.windows, [&](const platform::WindowInfo& w) { return w.hwnd == *reuse; });
      info.hwnd = *reuse;
    } else {
      info.hwnd = d.next_handle;
      d.next_handle += 4;
    }
    hwnd = info.hwnd;
    d.windows.insert(d.windows.begin(), info);
    platform::activate_locked(d, hwnd, changes);
  }
  platform::notify(changes);
  return hwnd;
}

std::expected<Json, std::string> window_op(const Json& body) {
  if (!body.is_object() || !body.contains("action") || !body["action"].is_string())
    return std::unexpected("window 需要 action");
  std::string action = body["action"];
  if (action == "add") {
    if (!positive_integer(body, "pid")) return std::unexpected("pid 必须是正整数");
    auto x = int_field(body, "x"), y = int_field(body, "y");
    auto w = int_field(body, "width"), h = int_field(body, "height");
    for (auto* part : {&x, &y, &w, &h})
      if (!*part) return std::unexpected(part->error());
    if (*w <= 0 || *h <= 0) return std::unexpected("width 和 height 必须大于 0");
    std::string title = body.contains("title") && body["title"].is_string() ? body["title"].get<std::string>() : "";
    std::optional<Hwnd> reuse;
    if (body.contains("hwnd")) {
      if (!positive_integer(body, "hwnd")) return std::unexpected("hwnd 必须是正整数");
      reuse = body["hwnd"].get<Hwnd>();
    }
    auto hwnd = add_foreign_window(body["pid"].get<std::uint32_t>(), title, {*x, *y, *x + *w, *y + *h}, reuse);
    if (!hwnd) return std::unexpected(hwnd.error());
    return Json{{"hwnd", *hwnd}};
  }
  if (!positive_integer(body, "hwnd")) return std::unexpected("hwnd 必须是正整数");
  Hwnd hwnd = body["hwnd"].get<Hwnd>();
  auto info = platform::window_info(hwnd);
  if (!info || !info->alive) return std::unexpected("窗口不存在");
  bool ok = false;
  if (action == "foreground") {
    ok = platform::set_foreground_window(hwnd);
  } else if (action == "close") {
    if (info->pid == platform::current_process_id()) return std::unexpected("只能关闭其他程序的窗口");
    ok = platform::destroy_window(hwnd);
  } else if (action == "minimize") {
    ok = platform::update_window(hwnd, [](platform::WindowInfo& w) { w.minimized = true; });
  } else if (action == "restore") {
    ok = platform::update_window(hwnd, [](platform::WindowInfo& w) {
      w.minimized = false;
      w.visible = true;
    });
    // A second, separately locked step. The window is made visible first, since activate_locked
    // refuses hidden ones.
    ok = ok && platform::set_foreground_window(hwnd);
  } else {
    return std::unexpected("未知的 action: " + action);
  }
  // Covers a window that closed between the check above and the operation, and a hidden one asked
  // to come to the foreground.
  if (!ok) return std::unexpected("窗口操作失败");
  return Json::object();
}

std::expected<Json, std::string> monitors_op(const Json& body) {
  if (!body.is_object() || !body.contains("monitors") || !body["monitors"].is_array() || body["monitors"].empty())
    return std::unexpected("monitors 必须是非空数组");
  std::vector<platform::MonitorInfo> list;
  for (auto& m : body["monitors"]) {
    auto x = int_field(m, "x"), y = int_field(m, "y"), w = int_field(m, "width"), h = int_field(m, "height");
    for (auto* part : {&x, &y, &w, &h})
      if (!*part) return std::unexpected(part->error());
    if (*w <= 0 || *h <= 0) return std::unexpected("width 和 height 必须大于 0");
    platform::MonitorInfo info;
    info.area = {*x, *y, *x + *w, *y + *h};
    info.work = info.area;
    if (m.contains("work")) {
      auto work = rect_field(m["work"]);
      if (!work) return std::unexpected(work.error());
      info.work = *work;
    }
    if (m.contains("scale")) {
      if (!m["scale"].is_number() || !(m["scale"].get<double>() > 0)) return std::unexpected("scale 必须大于 0");
      info.scale = m["scale"].get<double>();
    }
    list.push_back(info);
  }
  // Installed after all entries have been checked, so one bad monitor leaves the old layout in
  // place.
  platform::set_monitors(std::move(list));
  return Json::object();
}

std::expected<Json, std::string> cursor_op(const Json& body) {
  auto x = int_field(body, "x"), y = int_field(body, "y");
  if (!x) return std::unexpected(x.error());
  if (!y) return std::unexpected(y.error());
  platform::set_cursor_pos({*x, *y});
  return Json::object();
}

void set_desktop_faults(DesktopFaults faults) {
  auto& d = platform::desktop();
  std::lock_guard lock(d.mutex);
  d.faults = faults;
}

// Listeners and the handle counter survive the reset, so subscribers need not register again and
// old handles do not come to name new windows.
void reset_desktop() {
  platform::Changes changes;
  {
    auto& d = platform::desktop();
    std::lock_guard lock(d.mutex);
    for (auto& w : d.windows) w.alive = w.visible = false;
    d.windows.clear();
    d.monitors = default_monitors();
    d.cursor = {960, 540};
    d.attached.clear();
    d.faults = {};
    // Lets listeners hear that the foreground went to 0; the closing of the windows is not
    // announced by itself.
    changes.previous_foreground = d.foreground;
    d.foreground = 0;
  }
  platform::notify(changes);
}

}  // namespace vexlo::sim
