/*
 * Tracks which window should get the foreground back and performs the switch. A target is stored
 * as handle plus process id, because Windows can reuse a handle value; before the password
 * manager's target is activated, the pair is checked again. Closing that manager runs in a fixed
 * order: save its position, destroy it, take the stored target, then switch. The shared slots live
 * in AppState, each behind its own lock.
 */
#include "desktop/focus.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/state.hpp"
#include "desktop/desktop_clock.hpp"
#include "platform/process.hpp"

namespace vexlo {
namespace {

bool is_window_handle_of(const fw::AppHandle& app, const std::string& label, platform::Hwnd hwnd) {
  auto window = app.get_window(label);
  return window && window->alive() && window->native_handle() == hwnd;
}

}  // namespace

bool is_own_process_window(platform::Hwnd hwnd) {
  if (hwnd == 0) return true;
  std::uint32_t pid = 0;
  platform::get_window_thread_process_id(hwnd, &pid);
  return pid == platform::current_process_id();
}

void capture_focus_target(const fw::AppHandle& app) {
  platform::Hwnd h = platform::foreground_window();
  if (h == 0) return;
  // Only the panel and the preview are skipped; another window of this process, such as the notes,
  // is recorded like a foreign one. The process test comes first and spares the label lookups for
  // foreign windows.
  if (is_own_process_window(h) && (is_window_handle_of(app, "preview", h) || is_window_handle_of(app, "main", h)))
    return;
  std::uint32_t pid = 0;
  platform::get_window_thread_process_id(h, &pid);
  *app.state<AppState>()->focus_target.lock() = FocusTarget{h, pid};
  write_log(LogLevel::Info,
            fmt::format("[focus] 已捕获目标窗口句柄: {} pid: {}", static_cast<std::intptr_t>(h), pid));
}

// Windows normally refuses a foreground change from a background process. Attaching this thread's
// input to both the current foreground thread and the target's thread makes the three share input
// state, so the request is more likely to be granted. The calling thread is blocked for about 80
// ms unless the target is already in front or gone.
bool force_foreground_window(platform::Hwnd h) {
  if (!platform::is_window(h)) return false;
  platform::Hwnd f = platform::foreground_window();
  if (f == h) return true;
  std::uint32_t ft = platform::get_window_thread_process_id(f);
  std::uint32_t ht = platform::get_window_thread_process_id(h);
  std::uint32_t me = platform::current_thread_id();
  bool a1 = platform::attach_thread_input(me, ft, true);
  bool a2 = platform::attach_thread_input(me, ht, true);
  if (platform::is_iconic(h)) platform::show_window(h, platform::kSwRestore);
  (void)platform::bring_window_to_top(h);
  (void)platform::win_set_foreground_window(h);
  // Gives the switch time to happen before the inputs are detached and the result is read.
  desktop_sleep_ms(80);
  // Detaches just what was attached: attaching fails, for one, when both ids name the same thread.
  if (a1) platform::attach_thread_input(me, ft, false);
  if (a2) platform::attach_thread_input(me, ht, false);
  return platform::foreground_window() == h;
}

bool window_still_owned_by(platform::Hwnd hwnd, std::uint32_t pid) {
  if (hwnd == 0 || !platform::is_window(hwnd)) return false;
  std::uint32_t now_pid = 0;
  platform::get_window_thread_process_id(hwnd, &now_pid);
  return now_pid == pid;
}

void remember_window_position(const fw::AppHandle& app, const fw::Window& window) {
  auto position = window.outer_position();
  // An unreadable position leaves the earlier entry in place.
  if (!position) return;
  (*app.state<AppState>()->window_positions.lock())[window.label()] = PanelPosition{position->x, position->y};
}

void restore_focus_after_passwords(const fw::AppHandle& app) {
  if (auto window = app.get_window("passwords")) {
    // Must come before destroy, while the window still has a position to read.
    remember_window_position(app, *window);
    (void)window->destroy();
  }
  std::optional<FocusTarget> target;
  {
    auto slot = app.state<AppState>()->passwords_return_target.lock();
    // Emptying the slot makes the target single-use, and the inner scope frees the lock before the
    // slow foreground switch.
    target = std::exchange(*slot, std::nullopt);
  }
  if (!target || !window_still_owned_by(target->hwnd, target->pid)) return;
  if (force_foreground_window(target->hwnd))
    write_log(LogLevel::Info, fmt::format("[passwords] 已恢复关闭密码管理器前的输入窗口: {}",
                                          static_cast<std::intptr_t>(target->hwnd)));
}

void handle_passwords_window_event(const fw::AppHandle& app, const fw::WindowEvent& event) {
  if (event.kind != fw::WindowEventKind::CloseRequested) return;
  // The default close is held back because the next call destroys the window itself, after saving
  // its position.
  if (event.prevent_close) event.prevent_close();
  restore_focus_after_passwords(app);
}

bool is_app_window_foreground(const fw::AppHandle& app) {
  platform::Hwnd f = platform::foreground_window();
  // The null test is needed because is_own_process_window counts a null handle as ours. The loop
  // below then asks the windows themselves; a failed focus query counts as not focused.
  if (f != 0 && is_own_process_window(f)) return true;
  for (auto label : kAppWindowLabels) {
    auto window = app.get_window(std::string(label));
    if (!window) continue;
    auto focused = window->is_focused();
    if (focused && *focused) return true;
  }
  return false;
}

}  // namespace vexlo
