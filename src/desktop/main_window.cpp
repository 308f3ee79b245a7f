/*
 * Builds the main panel and watches for monitor changes. The watch keeps the last seen display
 * layout in a local of its loop and hands it by reference to each pass, which compares it with a
 * fresh reading and touches windows only when the two differ. The loop runs on its calling thread
 * until AppState's quitting flag is set.
 */
#include "desktop/main_window.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/state.hpp"
#include "desktop/desktop_clock.hpp"
#include "desktop/panel_events.hpp"
#include "desktop/screen.hpp"
#include "desktop/window_builder.hpp"

namespace vexlo {

std::expected<fw::WindowPtr, std::string> create_main_window(const fw::AppHandle& app) {
  write_log(LogLevel::Info, "[panel] 开始创建主面板窗口");
  bool vm = is_virtual_machine();
  auto built = app.build_window(window_config(kMainWindowSpec, vm));
  if (!built) return std::unexpected(built.error());
  auto main = *built;
  (void)main->set_focusable(false);
  record_main_position(app);
  // The handler captures the app handle by value, so it does not depend on this function's
  // parameter after the return.
  main->on_window_event([app](const fw::WindowEvent& event) { handle_main_window_event(app, event); });
  // From here on, failures only change the log text; the window is returned regardless.
  std::string hwnd = main->alive() ? fmt::format("Ok({})", static_cast<std::intptr_t>(main->native_handle()))
                                   : std::string("Err(window `main` no longer exists)");
  auto visible = main->is_visible();
  std::string shown = visible ? fmt::format("Ok({})", *visible) : fmt::format("Err({})", visible.error());
  write_log(LogLevel::Info, fmt::format("[panel] 主面板窗口创建完成 hwnd={} visible={}", hwnd, shown));
  return main;
}

// The monitor count alone would miss a rearrangement. With two 1920-wide screens, moving the
// second from the left of the primary to its right keeps the count at 2 and the width at 3840, but
// changes the virtual left edge from -1920 to 0.
DisplayTopology read_display_topology() {
  return {platform::get_system_metrics(platform::kSmCMonitors),
          platform::get_system_metrics(platform::kSmXVirtualScreen),
          platform::get_system_metrics(platform::kSmYVirtualScreen),
          platform::get_system_metrics(platform::kSmCxVirtualScreen),
          platform::get_system_metrics(platform::kSmCyVirtualScreen)};
}

std::map<std::string, fw::WindowPtr> collect_webview_windows(const fw::AppHandle& app) {
  std::map<std::string, fw::WindowPtr> out;
  for (auto& window : app.windows()) out[window->label()] = window;
  return out;
}

int display_watch_pass(const fw::AppHandle& app, DisplayTopology& last) {
  auto now = read_display_topology();
  if (now == last) return 0;
  // Stored before the windows are handled, so one change triggers one pass, whatever happens to
  // individual windows.
  last = now;
  auto windows = collect_webview_windows(app);
  int moved = 0;
  for (auto& [label, window] : windows) {
    auto before = window->outer_position();
    keep_window_on_screen(*window);
    auto after = window->outer_position();
    // Positions are compared because the count is of real moves; a window whose position cannot be
    // read before or after is not counted.
    if (before && after && (before->x != after->x || before->y != after->y)) ++moved;
  }
  if (moved > 0)
    write_log(LogLevel::Info, fmt::format("[display] 显示器拓扑变化（{} 台显示器），已把 {} 个窗口拉回可见区域",
                                          now.monitor_count, moved));
  return moved;
}

void run_display_watch(const fw::AppHandle& app) {
  // The starting layout is the baseline, so nothing is moved until it changes.
  auto last = read_display_topology();
  auto state = app.state<AppState>();
  for (;;) {
    desktop_sleep_ms(2000);
    // Checked after each sleep, so quitting can take up to about 2 s to be noticed, and no pass
    // starts once it is seen.
    if (state->quitting.load()) return;
    display_watch_pass(app, last);
  }
}

}  // namespace vexlo
