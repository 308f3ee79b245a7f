/*
 * Shows and hides the main panel and maintains the flags that its focus events act on. The usual
 * entry only decides whether the page must switch tabs ahead of the show; the second function does
 * the placing, showing, flag setting and position storing. Hiding disarms the panel and sends the
 * page back to the clipboard tab. The position stored at each show feeds the next placement of a
 * hidden panel.
 */
#include "desktop/panel.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/state.hpp"
#include "desktop/desktop_clock.hpp"
#include "desktop/focus.hpp"
#include "desktop/screen.hpp"

namespace vexlo {
namespace {

bool visible_now(const fw::Window& window) {
  auto visible = window.is_visible();
  return visible && *visible;
}

// Places a hidden panel by summonPosition before it is shown.
void place_hidden_panel(const fw::AppHandle& app, const fw::Window& main) {
  auto state = app.state<AppState>();
  // Must run before the panel is shown, since showing it with focus would change which window has
  // the focus.
  capture_focus_target(app);
  auto settings = state->settings.snapshot();
  PanelPlacement placement;
  placement.summon_position = settings.summon_position;
  placement.cursor_anchor = settings.cursor_anchor;
  // If the size cannot be read, the placement keeps its default width and height.
  if (auto size = main.outer_size()) {
    placement.width = static_cast<std::int32_t>(size->width);
    placement.height = static_cast<std::int32_t>(size->height);
  }
  placement.stored = state->panel_position.snapshot();
  placement.cursor = get_cursor_position();
  auto target = place_panel(placement, work_area_at_point);
  (void)main.set_position({target.x, target.y});
}

}  // namespace

void show_main_panel(const fw::AppHandle& app, bool focus, const std::optional<std::string>& tab) {
  if (!tab) {
    show_main_panel_now(app, focus, std::nullopt, false);
    return;
  }
  auto main = app.get_window("main");
  if (main && visible_now(*main)) {
    show_main_panel_now(app, focus, tab, false);
    return;
  }
  (void)emit_navigate(app, *tab);
  (void)fw::spawn_named_thread("panel-show", [app, focus] {
    // The tab is not passed on, so it is not sent a second time even if something else showed the
    // panel during the sleep.
    desktop_sleep_ms(60);
    show_main_panel_now(app, focus, std::nullopt, true);
  });
}

void show_main_panel_now(const fw::AppHandle& app, bool focus, const std::optional<std::string>& tab,
                         bool navigate_sent) {
  auto main = app.get_window("main");
  if (!main) {
    write_log(LogLevel::Warn, "[panel] show_main 时主面板窗口不存在");
    return;
  }
  write_log(LogLevel::Info, fmt::format("[panel] show_main focus={} tab={}", focus,
                                        tab ? fmt::format("Some(\"{}\")", *tab) : std::string("None")));
  auto state = app.state<AppState>();
  // Read once before the show, because placement and both navigate branches depend on how the
  // panel was before this call.
  bool was_visible = visible_now(*main);
  if (!was_visible) place_hidden_panel(app, *main);

  (void)main->set_always_on_top(true);
  (void)main->set_focusable(focus);
  // Stored before the show so that the focus event it causes finds the right expectation and arms
  // the panel.
  state->panel_focus_expected.store(focus);

  // Taken when a caller comes here directly with a tab for a hidden panel; the pause then blocks
  // the calling thread.
  if (tab && !navigate_sent && !was_visible) {
    (void)emit_navigate(app, *tab);
    desktop_sleep_ms(60);
  }
  if (focus) {
    (void)main->show();
    (void)main->set_focus();
    // Only an armed panel is hidden on losing focus, and the time stored next starts the period in
    // which that hiding is held back.
    state->panel_armed.store(true);
    state->panel_shown_at.store(desktop_now_ms());
  } else {
    // Shown without activation the panel never had the focus to lose, so it is disarmed and stays
    // until hidden some other way.
    platform::show_window(main->native_handle(), platform::kSwShowNoActivate);
    state->panel_armed.store(false);
  }
  if (tab && was_visible) (void)emit_navigate(app, *tab);

  // When the position cannot be read, the previously stored one stays.
  if (auto position = main->outer_position()) *state->panel_position.lock() = PanelPosition{position->x, position->y};
  emit_pending_update_success(app);
}

void hide_main_panel(const fw::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) return;
  write_log(LogLevel::Info, "[panel] hide_main");
  (void)main->hide();
  auto state = app.state<AppState>();
  state->panel_armed.store(false);
  state->panel_focus_expected.store(false);
  // While a paste hides the panel, the preview window and its state are kept.
  if (!state->paste_hide_active.load()) close_preview_window(app);
  (void)emit_navigate(app, "clipboard");
}

std::expected<void, std::string> emit_navigate(const fw::AppHandle& app, const std::string& tab) {
  return app.emit_to("main", "navigate", fw::Json(tab));
}

void emit_pending_update_success(const fw::AppHandle& app) {
  auto state = app.state<AppState>();
  // Readiness and visibility are checked before the version is taken, so a notice that cannot be
  // delivered yet stays pending for a later call.
  if (!state->update_dialog_ready.load()) return;
  auto main = app.get_window("main");
  if (!main || !visible_now(*main)) return;
  std::optional<std::string> version;
  {
    auto pending = state->pending_update_success.lock();
    // Taking and clearing under one lock lets just one of several concurrent callers get the
    // version; the emit then runs without the lock.
    version = std::exchange(*pending, std::nullopt);
  }
  if (version) (void)app.emit_to("main", "update-success", fw::Json{{"version", *version}});
}

void close_preview_window(const fw::AppHandle& app) {
  if (auto preview = app.get_window("preview")) (void)preview->destroy();
  *app.state<AppState>()->preview_state.lock() = PreviewState{};
}

}  // namespace vexlo
