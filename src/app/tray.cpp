/*
 * Builds the notification-area icon and routes its events to the panel, notes, diagnostics,
 * report, update and quit code. A menu choice arrives by item id in handle_tray_menu_event, a
 * click in handle_tray_icon_event. The ids in the item list and in the if chain must match, since
 * an unknown id is silently ignored.
 */
#include "app/tray.hpp"

#include "app/app_icon.hpp"
#include "app/quit.hpp"
#include "clipboard/panel_toggle.hpp"
#include "desktop/focus.hpp"
#include "desktop/notes_window.hpp"
#include "desktop/panel.hpp"
#include "desktop/side_windows.hpp"
#include "diagnostics/report.hpp"
#include "updater/startup.hpp"

namespace vexlo {

std::expected<void, std::string> build_tray(const fw::AppHandle& app) {
  fw::TrayConfig config;
  config.tooltip = "Vexlo";
  config.icon = application_icon(32);
  config.menu_on_left_click = false;
  auto separator = [] { return fw::TrayMenuItem{.id = "", .text = "", .separator = true}; };
  config.items = {
      {"toggle", "显示 / 隐藏窗口"}, separator(),      {"notes", "便签"},     {"settings", "设置"},
      separator(),                   {"diagnose", "诊断恢复"}, {"report", "异常上报"}, {"update", "检查更新"},
      separator(),                   {"quit", "退出"},
  };
  // Both callbacks hold their own copy of the handle, because they run after build_tray has
  // returned and its reference parameter may be gone.
  config.on_menu = [app](const std::string& id) { handle_tray_menu_event(app, id); };
  config.on_click = [app](fw::TrayEvent event) { handle_tray_icon_event(app, event); };
  return app.tray().build(std::move(config));
}

void handle_tray_menu_event(const fw::AppHandle& app, const std::string& id) {
  if (id == "toggle") {
    toggle_main_panel(app);
  } else if (id == "notes") {
    toggle_notes_window(app);
  } else if (id == "settings") {
    // Comes before show_main_panel, as showing the panel can change which window has the focus.
    capture_focus_target(app);
    show_main_panel(app, true, std::string("settings"));
  } else if (id == "diagnose") {
    (void)show_diagnostics_window(app);
  } else if (id == "report") {
    (void)fw::spawn_named_thread("", [app] { report_from_tray(app); });
  } else if (id == "update") {
    show_main_panel(app, true, std::nullopt);
    start_update_check(app, true);
  } else if (id == "quit") {
    begin_quit_flow(app);
  }
}

void handle_tray_icon_event(const fw::AppHandle& app, fw::TrayEvent event) {
  // A click brings a Down and an Up event; acting on both would toggle the panel twice.
  if (event.button == fw::TrayClick::Left && event.state == fw::TrayButtonState::Up) toggle_main_panel(app);
}

std::expected<void, std::string> show_notification(const fw::AppHandle& app, const std::string& title,
                                                   const std::string& body) {
  return app.notifications().show(title, body);
}

}  // namespace vexlo
