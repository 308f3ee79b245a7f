/*
 * Handles the window events of the panel and the preview and keeps the side windows docked. A
 * panel move becomes an offset from the last recorded position, by which each visible side window
 * is shifted, or docked anew if it no longer fits. The time of that move is shared with the
 * preview handler, so that it does not answer moves made by the docking itself. Focus events work
 * on the flags set by showing and hiding the panel, and a loss of focus leads to a delayed hide on
 * its own thread.
 */
#include "desktop/panel_events.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/state.hpp"
#include "desktop/desktop_clock.hpp"
#include "desktop/focus.hpp"
#include "desktop/panel.hpp"
#include "desktop/screen.hpp"

namespace vexlo {
namespace {

// The mutex guards last_position only. last_move_at is atomic because the preview handler reads it
// without the lock; 0 means that no move has been seen.
struct MainTracking {
  std::mutex mutex;
  std::optional<PanelPosition> last_position;  // LAST_MAIN_POSITION
  std::atomic<std::int64_t> last_move_at{0};   // LAST_MAIN_MOVE_AT
};

MainTracking& tracking() {
  static MainTracking t;
  return t;
}

// The docking follow-up of a move of the panel.
void follow_main_move(const fw::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) return;
  auto p = main->outer_position();
  if (!p) return;
  std::optional<PanelPosition> previous;
  {
    std::lock_guard lock(tracking().mutex);
    // Reading the old position and storing the new one under one lock means each offset starts
    // where the previous event ended. Going from (100, 50) to (130, 45) gives dx 30 and dy -5.
    previous = std::exchange(tracking().last_position, PanelPosition{p->x, p->y});
  }
  // The first move has no reference to measure from, so it only records one.
  if (!previous) return;
  std::int32_t dx = p->x - previous->x, dy = p->y - previous->y;
  if (dx == 0 && dy == 0) return;
  // Set before any side window is moved, so that the events those moves raise fall within the
  // preview's quiet period.
  tracking().last_move_at.store(desktop_now_ms());

  auto m = window_outer_rect(*main);
  auto mwa = monitor_work_area_of_window(main->native_handle());
  // Docking waits until the loop is done: it treats the other side window as an obstacle, which
  // must already have been shifted.
  std::vector<std::string> redock;
  for (const char* label : kSideWindowLabels) {
    auto side = app.get_window(label);
    if (!side) continue;
    auto visible = side->is_visible();
    if (!visible || !*visible) continue;
    auto rect = window_outer_rect(*side);
    if (!rect || !side->alive()) continue;
    auto decision = follow_panel_move(*rect, dx, dy, mwa, m, work_area_at_point);
    if (decision.kind == FollowDecision::Redock) {
      redock.push_back(label);
    } else if (decision.kind == FollowDecision::Move) {
      move_window_raw(side->native_handle(), decision.position.x, decision.position.y);
    }
  }
  for (auto& label : redock) place_side_window(app, label);

  // Shifting and docking can leave the two on top of each other. Both are then placed again, the
  // preview first, so that the notes window is fitted around its final spot. With fewer than two
  // visible the loops find no pair.
  auto rects = collect_visible_rects(app, {"preview", "notes"});
  for (std::size_t i = 0; i < rects.size(); ++i)
    for (std::size_t j = i + 1; j < rects.size(); ++j)
      if (rects_overlap(rects[i], rects[j])) {
        place_side_window(app, "preview");
        place_side_window(app, "notes");
        return;
      }
}

void on_focus_change(const fw::AppHandle& app, bool focused) {
  auto state = app.state<AppState>();
  if (focused) {
    // Gaining focus arms the panel only if the last show asked for focus. A panel that is already
    // armed just gets a new time, which restarts its cooling period.
    bool expected = state->panel_focus_expected.load();
    if (expected) state->panel_armed.store(true);
    bool armed = state->panel_armed.load();
    if (armed) state->panel_shown_at.store(desktop_now_ms());
    write_log(LogLevel::Info, fmt::format("[panel] focus(true) expected={} armed={}", expected, armed));
    return;
  }
  bool armed = state->panel_armed.load();
  // The armed flag is left alone here, so a panel that regains focus before the delayed hide is
  // still armed.
  state->panel_focus_expected.store(false);
  std::int64_t shown_at = state->panel_shown_at.load();
  bool pinned = state->pin_mode.load();
  write_log(LogLevel::Info, fmt::format("[panel] focus(false) armed={} pin={}", armed, pinned));
  if (armed && !pinned) {
    // The delayed hide sleeps, which would stall event handling here. It gets shown_at by value,
    // so a later show does not alter the deadline it computes.
    if (!fw::spawn_named_thread("", [app, shown_at] { blur_hide_after_cooling(app, shown_at); }))
      write_log(LogLevel::Warn, "[panel] blur hide 线程启动失败，本次不隐藏面板");
  }
}

}  // namespace

void handle_main_window_event(const fw::AppHandle& app, const fw::WindowEvent& event) {
  switch (event.kind) {
    case fw::WindowEventKind::Resized:
      // A resize from the left or top edge also changes the origin; recording it keeps that change
      // out of the next move's offset.
      record_main_position(app);
      place_side_window(app, "preview");
      break;
    case fw::WindowEventKind::Moved:
      follow_main_move(app);
      break;
    case fw::WindowEventKind::CloseRequested:
      // Without this the panel would be closed for good; it is only hidden so that it can be shown
      // again.
      if (event.prevent_close) event.prevent_close();
      hide_main_panel(app);
      break;
    case fw::WindowEventKind::Focused:
      on_focus_change(app, event.focused);
      break;
    default:
      break;
  }
}

void blur_hide_after_cooling(const fw::AppHandle& app, std::int64_t shown_at) {
  desktop_sleep_ms(300);
  // With shown_at 1000 and focus lost at 1100, elapsed is 400 after the first sleep, so 500 ms
  // more are waited, until 1900. With focus lost at 5000, elapsed is 4300 and the first sleep is
  // enough.
  std::int64_t elapsed = desktop_now_ms() - shown_at;
  if (elapsed < 900) desktop_sleep_ms(900 - elapsed);
  auto main = app.get_window("main");
  if (!main) return;
  auto visible = main->is_visible();
  // Everything is queried after the sleeps, as it may have changed meanwhile. A failed visibility
  // query prevents the hide, while a failed focus query does not.
  if (!visible || !*visible) return;
  auto focused = main->is_focused();
  if (focused && *focused) return;
  if (is_app_window_foreground(app)) return;
  write_log(LogLevel::Info, "[panel] blur hide: 冷静期内未重新聚焦");
  hide_main_panel(app);
}

void record_main_position(const fw::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) return;
  auto p = main->outer_position();
  if (!p) return;
  std::lock_guard lock(tracking().mutex);
  tracking().last_position = PanelPosition{p->x, p->y};
}

std::optional<WinRect> visible_window_rect(const fw::AppHandle& app, const std::string& label) {
  auto window = app.get_window(label);
  if (!window) return std::nullopt;
  auto visible = window->is_visible();
  if (!visible || !*visible) return std::nullopt;
  return window_outer_rect(*window);
}

// Missing, hidden or unmeasurable windows are skipped, so the result can be shorter than the
// labels and its indexes do not match them.
std::vector<WinRect> collect_visible_rects(const fw::AppHandle& app, const std::vector<std::string>& labels) {
  std::vector<WinRect> out;
  for (auto& label : labels)
    if (auto rect = visible_window_rect(app, label)) out.push_back(*rect);
  return out;
}

bool place_side_window(const fw::AppHandle& app, const std::string& label) {
  auto side = app.get_window(label);
  if (!side || !side->alive()) return false;
  auto size = side->outer_size();
  if (!size) return false;
  auto main = app.get_window("main");
  if (!main) return false;
  auto m = window_outer_rect(*main);
  if (!m) return false;
  // A dead window gives handle 0, for which the lookup returns nothing; the monitor at the panel's
  // centre is used instead.
  auto wa = monitor_work_area_of_window(main->alive() ? main->native_handle() : 0);
  // The point lookup has a fallback area, so wa holds a value from here on. The sum is made in 64
  // bits: x -1920 with width 800 gives -1520.
  if (!wa)
    wa = work_area_at_point(static_cast<std::int32_t>(m->x + std::int64_t{m->width} / 2),
                            static_cast<std::int32_t>(m->y + std::int64_t{m->height} / 2));
  // The window being placed is left out, or it would be pushed away from its own current spot.
  std::vector<WinRect> obstacles;
  for (const char* other : kSideWindowLabels)
    if (label != other)
      if (auto rect = visible_window_rect(app, other)) obstacles.push_back(*rect);
  auto target = dock_beside_panel(*m, *wa, static_cast<std::int32_t>(size->width),
                                  static_cast<std::int32_t>(size->height), obstacles);
  auto current = side->outer_position();
  // Stops the cycle in which placing the preview raises a move event whose handler places it
  // again.
  if (current && current->x == target.x && current->y == target.y) return true;
  move_window_raw(side->native_handle(), target.x, target.y);
  return true;
}

void handle_preview_window_event(const fw::AppHandle& app, const fw::WindowEvent& event) {
  switch (event.kind) {
    case fw::WindowEventKind::Moved:
    case fw::WindowEventKind::Resized: {
      std::int64_t moved_at = tracking().last_move_at.load();
      // After a panel move at 10000, an event at 10249 is ignored and one at 10250 docks the
      // preview again.
      if (moved_at != 0 && desktop_now_ms() - moved_at <= kPreviewRedockQuietMs) return;
      place_side_window(app, "preview");
      break;
    }
    // Clears the state however the window was destroyed, not only when it was closed through the
    // panel's code.
    case fw::WindowEventKind::Destroyed:
      *app.state<AppState>()->preview_state.lock() = PreviewState{};
      break;
    default:
      break;
  }
}

void exit_app(const fw::AppHandle& app, int code) {
  if (app.exit(code)) return;
  // _exit skips destructors, exit handlers and stream flushing, so buffered output has to be
  // written out first.
  std::fflush(nullptr);
  ::_exit(code);
}

void reset_panel_tracking_for_tests() {
  std::lock_guard lock(tracking().mutex);
  tracking().last_position.reset();
  tracking().last_move_at.store(0);
}

}  // namespace vexlo
