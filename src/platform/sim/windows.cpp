#include "platform/windows.hpp"

#include <algorithm>
#include <mutex>

#include "platform/sim/windows_state.hpp"

namespace vexlo::platform {
namespace {

struct Desktop {
  std::mutex mutex;
  std::vector<WindowInfo> windows;  // z-order, top first
  Hwnd next_handle = 0x10010;
  Hwnd foreground = 0;
  std::vector<MonitorInfo> monitors = sim::default_monitors();
  std::vector<std::function<void(Hwnd, Hwnd)>> listeners;
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

WindowInfo* find(Desktop& d, Hwnd hwnd) {
  auto it = std::find_if(d.windows.begin(), d.windows.end(), [&](const WindowInfo& w) { return w.hwnd == hwnd; });
  return it == d.windows.end() ? nullptr : &*it;
}

void notify_foreground(Hwnd previous, Hwnd current) {
  if (previous == current) return;
  std::vector<std::function<void(Hwnd, Hwnd)>> listeners;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    listeners = d.listeners;
  }
  for (auto& l : listeners) l(previous, current);
}

// Windows hands the activation to the next visible window when the foreground one goes away.
Hwnd next_active_locked(Desktop& d, Hwnd leaving) {
  for (auto& w : d.windows)
    if (w.hwnd != leaving && w.alive && w.visible && !w.minimized && w.focusable) return w.hwnd;
  return 0;
}

}  // namespace

Hwnd create_window(WindowInfo info) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  info.hwnd = d.next_handle;
  d.next_handle += 4;
  info.alive = true;
  d.windows.insert(d.windows.begin(), info);
  return info.hwnd;
}

std::optional<WindowInfo> window_info(Hwnd hwnd) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  if (auto* w = find(d, hwnd)) return *w;
  return std::nullopt;
}

bool update_window(Hwnd hwnd, const std::function<void(WindowInfo&)>& change) {
  Hwnd previous = 0, current = 0;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    auto* w = find(d, hwnd);
    if (!w || !w->alive) return false;
    change(*w);
    previous = current = d.foreground;
    if (d.foreground == hwnd && (!w->visible || w->minimized)) current = d.foreground = next_active_locked(d, hwnd);
  }
  notify_foreground(previous, current);
  return true;
}

bool destroy_window(Hwnd hwnd) {
  Hwnd previous = 0, current = 0;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    auto* w = find(d, hwnd);
    if (!w || !w->alive) return false;
    w->alive = false;
    w->visible = false;
    previous = current = d.foreground;
    if (d.foreground == hwnd) current = d.foreground = next_active_locked(d, hwnd);
  }
  notify_foreground(previous, current);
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
  Hwnd previous = 0;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    auto it = std::find_if(d.windows.begin(), d.windows.end(), [&](const WindowInfo& w) { return w.hwnd == hwnd; });
    if (it == d.windows.end() || !it->alive || !it->visible) return false;
    it->minimized = false;
    std::rotate(d.windows.begin(), it, it + 1);
    previous = d.foreground;
    d.foreground = hwnd;
  }
  notify_foreground(previous, hwnd);
  return true;
}

void add_foreground_listener(std::function<void(Hwnd, Hwnd)> listener) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.listeners.push_back(std::move(listener));
}

std::vector<MonitorInfo> monitors() {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  return d.monitors;
}

void set_monitors(std::vector<MonitorInfo> list) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.monitors = std::move(list);
}

}  // namespace vexlo::platform

namespace vexlo::sim {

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

}  // namespace vexlo::sim
