/*
 * Shows the two helper windows and decides where they appear. Both show paths hide the panel
 * first, then reuse the window registered under its label or build a hidden one, place it through
 * place_utility_window, and only then show and focus it, so it does not appear in the wrong spot
 * and jump. Remembered positions and the password manager's focus return target live in AppState
 * behind locks.
 */
#include "desktop/side_windows.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/state.hpp"
#include "desktop/caption_strip.hpp"
#include "desktop/desktop_clock.hpp"
#include "desktop/focus.hpp"
#include "desktop/panel.hpp"
#include "desktop/screen.hpp"
#include "desktop/window_builder.hpp"
#include "diagnostics/report.hpp"

namespace vexlo {
namespace {

// The calls before this are best effort, with their results dropped. The native handle is used
// only while the window is still alive.
void show_and_focus(const fw::Window& window) {
  (void)window.show();
  (void)window.set_focus();
  if (window.alive()) request_caption_strip(window.native_handle());
}

// Returns null and fills `error` on failure. The page-load handler holds its own copy of `app`,
// because it runs after this call has returned.
fw::WindowPtr build_diagnostics(const fw::AppHandle& app, std::string& error) {
  auto built = app.build_window(window_config(kDiagnosticsWindowSpec, is_virtual_machine()));
  if (!built) {
    error = built.error();
    return nullptr;
  }
  (*built)->on_window_event([app](const fw::WindowEvent& event) { on_diagnostics_page_load(app, event); });
  return *built;
}

// The window to give the focus back to when the password manager closes.
std::optional<FocusTarget> passwords_return_target(const fw::AppHandle& app) {
  platform::Hwnd foreground = platform::foreground_window();
  // A foreground window of another program wins. If one of our own windows is in front, the target
  // recorded earlier is used instead, but only while its handle still belongs to the recorded
  // process, because Windows can reuse handles.
  if (foreground != 0 && !is_own_process_window(foreground)) {
    std::uint32_t pid = 0;
    platform::get_window_thread_process_id(foreground, &pid);
    return FocusTarget{foreground, pid};
  }
  auto recorded = app.state<AppState>()->focus_target.snapshot();
  if (recorded && window_still_owned_by(recorded->hwnd, recorded->pid) && !is_own_process_window(recorded->hwnd))
    return recorded;
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> show_diagnostics_window(const fw::AppHandle& app) {
  hide_main_panel(app);
  if (auto existing = app.get_window("diagnostics")) {
    place_utility_window(app, *existing);
    show_and_focus(*existing);
    (void)app.emit_to("diagnostics", "diagnostics:report", build_diagnostic_report(app));
    return {};
  }
  std::string error;
  // Waits come before attempts 2 and 3 only, so total failure costs about one second of sleeping.
  // A window left under the label by a failed attempt is destroyed before the next build.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt > 1) {
      desktop_sleep_ms(500);
      if (auto leftover = app.get_window("diagnostics")) (void)leftover->destroy();
    }
    if (auto window = build_diagnostics(app, error)) {
      place_utility_window(app, *window);
      show_and_focus(*window);
      return {};
    }
    write_log(LogLevel::Warn, fmt::format("创建诊断窗口失败（第 {} 次）: {}", attempt, error));
  }
  // The panel was hidden at the start, so it is brought back; otherwise a failure would leave the
  // user with nothing on screen.
  show_main_panel_now(app, false, std::nullopt);
  write_log(LogLevel::Error, fmt::format("创建诊断窗口失败: {}", error));
  return std::unexpected(error);
}

void place_utility_window(const fw::AppHandle& app, const fw::Window& window) {
  auto visible = window.is_visible();
  // A failed visibility query counts as hidden, so the window is then placed afresh.
  if (visible && *visible) {
    keep_window_on_screen(window);
    return;
  }
  std::optional<PanelPosition> remembered;
  {
    // The position is copied out inside this scope so that the lock is released before the window
    // calls below.
    auto positions = app.state<AppState>()->window_positions.lock();
    if (auto it = positions->find(window.label()); it != positions->end()) remembered = it->second;
  }
  if (remembered) {
    (void)window.set_position({remembered->x, remembered->y});
    keep_window_on_screen(window);
    return;
  }
  auto size = window.outer_size();
  // Without a size no centre can be computed, so the window stays where it is.
  if (!size) return;
  auto cursor = get_cursor_position();
  auto target = centre_in_work_area(work_area_at_point(cursor.x, cursor.y), static_cast<std::int32_t>(size->width),
                                    static_cast<std::int32_t>(size->height));
  (void)window.set_position({target.x, target.y});
}

void on_diagnostics_page_load(const fw::AppHandle& app, const fw::WindowEvent& event) {
  if (event.kind != fw::WindowEventKind::PageLoad) return;
  if (auto window = app.get_window("diagnostics")) place_utility_window(app, *window);
}

void show_passwords_window(const fw::AppHandle& app) {
  auto state = app.state<AppState>();
  auto existing = app.get_window("passwords");
  auto visible = existing ? existing->is_visible() : std::expected<bool, std::string>(false);
  // Must run before the panel is hidden, which can change the foreground window. An already
  // visible password manager keeps its earlier target. The right-hand side is evaluated first, so
  // the target's lock is not held while searching.
  if (!visible || !*visible) *state->passwords_return_target.lock() = passwords_return_target(app);
  hide_main_panel(app);
  bool pinned = state->pin_mode.load();
  auto window = app.get_window("passwords");
  if (!window) {
    auto built = app.build_window(window_config(kPasswordsWindowSpec, is_virtual_machine()));
    if (!built) {
      write_log(LogLevel::Error, "创建密码管理器窗口失败: " + built.error());
      return;
    }
    window = *built;
    window->on_window_event([app](const fw::WindowEvent& event) { handle_passwords_window_event(app, event); });
  }
  place_utility_window(app, *window);
  (void)window->set_always_on_top(pinned);
  show_and_focus(*window);
}

}  // namespace vexlo
