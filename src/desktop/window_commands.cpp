/*
 * Carries out the window requests that arrive as commands, acting on windows looked up by label
 * and on flags in AppState. A missing window is mostly not an error: the command does what it can
 * and answers null. Only the notes commands and the opening of diagnostics pass a failure back to
 * the caller. The work of building and placing side windows is delegated to the desktop functions.
 */
#include "desktop/window_commands.hpp"

#include "core/log.hpp"
#include "core/state.hpp"
#include "desktop/caption_strip.hpp"
#include "desktop/desktop_clock.hpp"
#include "desktop/focus.hpp"
#include "desktop/main_window.hpp"
#include "desktop/notes_window.hpp"
#include "desktop/panel.hpp"
#include "desktop/panel_events.hpp"
#include "desktop/screen.hpp"
#include "desktop/side_windows.hpp"

namespace vexlo::window_commands {

CommandResult set_pin_mode(const CommandContext& context, const CommandArgs& args) {
  const auto& app = context.app;
  bool enabled = args.boolean("enabled");
  // Stored even when neither window is open, because show_passwords_window reads the flag when it
  // next shows its window.
  app.state<AppState>()->pin_mode.exchange(enabled);
  for (const char* label : {"notes", "passwords"}) {
    auto window = app.get_window(label);
    if (!window) continue;
    (void)window->set_always_on_top(enabled);
    if (window->alive()) request_caption_strip(window->native_handle());
  }
  // The panel stays on top whatever the pin mode; the mode governs only the notes and passwords
  // windows.
  if (auto main = app.get_window("main")) (void)main->set_always_on_top(true);
  (void)app.emit("pin-mode-changed", fw::Json(enabled));
  return OrderedJson(enabled);
}

CommandResult get_pin_mode(const CommandContext& context, const CommandArgs&) {
  return OrderedJson(context.app.state<AppState>()->pin_mode.load());
}

CommandResult request_window_focus(const CommandContext& context, const CommandArgs&) {
  const auto& app = context.app;
  auto main = app.get_window("main");
  if (!main) return OrderedJson(nullptr);
  auto focused = main->is_focused();
  // Captured before the panel takes the focus, and skipped when the panel already has it, since
  // there is then no other window to return to. A failed query counts as not focused.
  if (!focused || !*focused) capture_focus_target(app);
  (void)main->set_focusable(true);
  (void)main->show();
  (void)main->set_focus();
  auto state = app.state<AppState>();
  // Set after the focus request, so the time stored in panel_shown_at is that of this request and
  // not of an earlier showing.
  state->panel_focus_expected.store(true);
  state->panel_armed.store(true);
  state->panel_shown_at.store(desktop_now_ms());
  return OrderedJson(nullptr);
}

CommandResult navigate_applied(const CommandContext&, const CommandArgs&) { return OrderedJson(nullptr); }

CommandResult reset_panel_position(const CommandContext& context, const CommandArgs&) {
  const auto& app = context.app;
  // Forgotten even when the panel does not exist. The lock is a temporary and is released at the
  // end of this statement, before any window call.
  app.state<AppState>()->panel_position.lock()->reset();
  auto main = app.get_window("main");
  if (!main) return OrderedJson(nullptr);
  // Default size, used for centring only when the real one cannot be read.
  std::int32_t width = kDefaultPanelWidth, height = kDefaultPanelHeight;
  if (auto size = main->outer_size()) {
    width = static_cast<std::int32_t>(size->width);
    height = static_cast<std::int32_t>(size->height);
  }
  // On Windows the point (0, 0) is the primary monitor's top-left corner, so the panel returns
  // there even if it was lost on another screen.
  auto target = centre_in_work_area(work_area_at_point(0, 0), width, height);
  (void)main->set_position({target.x, target.y});
  auto visible = main->is_visible();
  if (!visible || !*visible) show_main_panel_now(app, false, std::nullopt);
  return OrderedJson(nullptr);
}

CommandResult restart_panel_window(const CommandContext& context, const CommandArgs&) {
  const auto& app = context.app;
  close_preview_window(app);
  // Destroyed and rebuilt in one turn of the event loop, so that it never sees the last window gone.
  std::expected<fw::WindowPtr, std::string> rebuilt = std::unexpected(std::string("event loop ended"));
  // The lambda captures locals by reference, which works because this call waits for it. If it
  // never runs, `rebuilt` keeps its initial error and the branch below reports it.
  app.run_on_ui_and_wait([&] {
    if (auto main = app.get_window("main")) (void)main->destroy();
    rebuilt = create_main_window(app);
  });
  if (!rebuilt) {
    write_log(LogLevel::Error, "重建主面板失败: " + rebuilt.error());
    return OrderedJson(nullptr);
  }
  // The order matters: the new panel is shown first, then its position is recorded, and the notes
  // window is placed last.
  show_main_panel(app, false, std::string("clipboard"));
  record_main_position(app);
  place_side_window(app, "notes");
  write_log(LogLevel::Info, "[panel] 主面板窗口已重建");
  return OrderedJson(nullptr);
}

CommandResult is_notes_window_open(const CommandContext& context, const CommandArgs&) {
  return OrderedJson(context.app.get_window("notes") != nullptr);
}

CommandResult open_notes_window(const CommandContext& context, const CommandArgs&) {
  // Qualified because a plain name would find the command itself, which has the same name in this
  // namespace.
  auto opened = vexlo::open_notes_window(context.app);
  if (!opened) return std::unexpected(opened.error());
  return OrderedJson(nullptr);
}

CommandResult close_notes_window(const CommandContext& context, const CommandArgs&) {
  auto closed = vexlo::close_notes_window(context.app);
  if (!closed) return std::unexpected(closed.error());
  return OrderedJson(nullptr);
}

CommandResult open_passwords_window(const CommandContext& context, const CommandArgs&) {
  show_passwords_window(context.app);
  return OrderedJson(nullptr);
}

CommandResult close_passwords_window(const CommandContext& context, const CommandArgs&) {
  restore_focus_after_passwords(context.app);
  return OrderedJson(nullptr);
}

CommandResult open_diagnostics_window(const CommandContext& context, const CommandArgs&) {
  // Can sleep for about a second between build attempts, so it must not run on the UI thread.
  auto shown = show_diagnostics_window(context.app);
  if (!shown) return std::unexpected(shown.error());
  return OrderedJson(nullptr);
}

CommandResult close_diagnostics_window(const CommandContext& context, const CommandArgs&) {
  const auto& app = context.app;
  if (auto window = app.get_window("diagnostics")) {
    // Has to come before destroy, while the window still has a position to read.
    remember_window_position(app, *window);
    (void)window->destroy();
  }
  return OrderedJson(nullptr);
}

}  // namespace vexlo::window_commands
