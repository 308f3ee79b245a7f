/*
 * Switches the main panel between shown and hidden, going by the window's current visibility.
 */
#include "clipboard/panel_toggle.hpp"

#include "core/clock.hpp"
#include "core/state.hpp"
#include "desktop/panel.hpp"

namespace vexlo {

void toggle_main_panel(const fw::AppHandle& app) {
  std::int64_t hidden_at = app.state<AppState>()->panel_hidden_at.load();
  // For a hide stamped at 1000, a toggle at 1399 is ignored and one at 1400 goes through.
  if (hidden_at > 0 && now_unix_ms() - hidden_at < 400) return;
  if (auto main = app.get_window("main")) {
    auto visible = main->is_visible();
    if (visible && *visible) {
      hide_main_panel(app);
      return;
    }
  }
  show_main_panel_now(app, false, std::nullopt);
}

}  // namespace vexlo
