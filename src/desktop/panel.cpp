#include "desktop/panel.hpp"

namespace vexlo {

void show_main_panel_now(const fw::AppHandle& app, bool focus, const std::optional<std::string>& tab) {
  auto main = app.get_window("main");
  if (!main) return;
  (void)main->show();
  if (focus) (void)main->set_focus();
  if (tab) (void)app.emit_to("main", "navigate", *tab);
}

}  // namespace vexlo
