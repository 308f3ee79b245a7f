/*
 * Carries out a hotkey action by toggling the panel, showing one view or starting a quick paste. A
 * view goes to a window of its own where there is one, as for notes and passwords, and otherwise
 * to the main panel, which is opened on that view or, when already visible, told to navigate to
 * it. Results of the window calls are dropped, so a failure there ends quietly.
 */
#include "clipboard/shortcut_actions.hpp"

#include <string>

#include "core/log.hpp"
#include "core/state.hpp"
#include "clipboard/panel_toggle.hpp"
#include "clipboard/quick_paste.hpp"
#include "desktop/focus.hpp"
#include "desktop/notes_window.hpp"
#include "desktop/panel.hpp"
#include "desktop/side_windows.hpp"

namespace vexlo {
namespace {

// A missing window and a failed visibility query both count as not visible, so callers then take
// their opening path.
bool window_visible(const fw::WindowPtr& window) {
  if (!window) return false;
  auto visible = window->is_visible();
  return visible && *visible;
}

void focus_or_open_notes_window(const fw::AppHandle& app) {
  auto notes = app.get_window("notes");
  if (window_visible(notes)) {
    (void)notes->set_focus();
    return;
  }
  // Opens it on a thread of its own, falling back to the panel's notes tab.
  toggle_notes_window(app);
}

void show_view(const fw::AppHandle& app, const std::string& view) {
  if (view == "notes" && app.get_window("notes")) {
    focus_or_open_notes_window(app);
    return;
  }
  if (view == "passwords") {
    if (window_visible(app.get_window("passwords"))) {
      restore_focus_after_passwords(app);
    } else {
      show_passwords_window(app);
    }
    return;
  }
  auto main = app.get_window("main");
  if (!window_visible(main)) {
    // Only the notes editor needs the keyboard; the lists open without taking it from the app in front.
    show_main_panel(app, view == "notes", view);
    return;
  }
  if (view == "notes") {
    // Comes before set_focus, which takes the keyboard away from the window that had it.
    capture_focus_target(app);
    (void)main->set_focusable(true);
    (void)main->set_focus();
    app.state<AppState>()->panel_focus_expected.store(true);
  }
  (void)emit_navigate(app, view);
}

}  // namespace

void run_hotkey_action(const fw::AppHandle& app, const HotkeyAction& action) {
  switch (action.kind) {
    case HotkeyAction::Kind::TogglePanel:
      toggle_main_panel(app);
      return;
    case HotkeyAction::Kind::ShowView:
      show_view(app, action.view);
      return;
    case HotkeyAction::Kind::QuickPaste: {
      // Copied into locals because the thread may outlive the action reference.
      auto index = action.index;
      auto pinned = action.pinned;
      if (!fw::spawn_named_thread("", [app, index, pinned] { run_quick_paste(app, index, pinned); }))
        write_log(LogLevel::Warn, "[quick-paste] 无法启动快速粘贴线程");
      return;
    }
  }
}

}  // namespace vexlo
