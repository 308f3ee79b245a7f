/*
 * Moves the notes editor between the panel and a window of its own, running the save handshake
 * before each move. Opening asks "main" to save, then reuses or builds the "notes" window and
 * tells the panel; closing asks "notes" to save and destroys it only on success. A failed
 * handshake stops either move with its text as the error. Opening and closing block while they
 * wait, which is why the toggle opens on a separate thread.
 */
#include "desktop/notes_window.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/state.hpp"
#include "desktop/caption_strip.hpp"
#include "desktop/notes_flush.hpp"
#include "desktop/panel.hpp"
#include "desktop/panel_events.hpp"
#include "desktop/screen.hpp"
#include "desktop/window_builder.hpp"

namespace vexlo {

std::expected<void, std::string> open_notes_window(const fw::AppHandle& app) {
  if (app.get_window("main")) {
    auto id = begin_notes_flush(app, {"main"}, kFlushNotesBeforeQuit);
    if (!id) return std::unexpected(id.error());
    // Returning here, before a window is built or shown, leaves the editor in the panel when its
    // note was not saved.
    if (auto waited = wait_notes_flush(app, *id); !waited) return std::unexpected(waited.error());
  }
  bool pinned = app.state<AppState>()->pin_mode.load();
  auto notes = app.get_window("notes");
  if (!notes) {
    auto built = app.build_window(window_config(kNotesWindowSpec, is_virtual_machine()));
    if (!built) return std::unexpected("创建便签窗口失败: " + built.error());
    notes = *built;
    // The handler is attached only to a newly built window, so a hidden one that is opened again
    // does not collect a second handler.
    notes->on_window_event([app](const fw::WindowEvent& event) { handle_notes_window_event(app, event); });
  }
  // Docking needs the panel and its measurements; without them the window keeps its own position
  // and is only brought back on screen if needed.
  if (!place_side_window(app, "notes")) keep_window_on_screen(*notes);
  (void)notes->set_always_on_top(pinned);
  (void)notes->show();
  (void)notes->set_focus();
  if (notes->alive()) request_caption_strip(notes->native_handle());
  (void)app.emit_to("main", "notes-detached", nullptr);
  return {};
}

void toggle_notes_window(const fw::AppHandle& app) {
  if (auto notes = app.get_window("notes")) {
    // A failed visibility query counts as not visible and goes on to open the window.
    auto visible = notes->is_visible();
    if (visible && *visible) {
      (void)notes->hide();
      return;
    }
  }
  bool started = fw::spawn_named_thread("", [app] {
    auto opened = open_notes_window(app);
    if (opened) return;
    write_log(LogLevel::Warn, fmt::format("打开便签窗口已取消: {}", opened.error()));
    show_main_panel(app, true, std::string("notes"));
  });
  if (!started) write_log(LogLevel::Warn, "打开便签窗口已取消: 无法启动线程");
}

void handle_notes_window_event(const fw::AppHandle& app, const fw::WindowEvent& event) {
  if (event.kind != fw::WindowEventKind::CloseRequested) return;
  if (event.prevent_close) event.prevent_close();
  if (auto notes = app.get_window("notes")) (void)notes->hide();
}

std::expected<void, std::string> close_notes_window(const fw::AppHandle& app) {
  auto notes = app.get_window("notes");
  // With no window there is nothing to save, but the panel is still told that the editor is back.
  if (!notes) {
    (void)app.emit_to("main", "notes-restored", nullptr);
    return {};
  }
  (void)notes->hide();
  // The window is already hidden, yet it has to exist until the wait ends because its page must
  // answer the request.
  std::expected<void, std::string> outcome;
  if (auto id = begin_notes_flush(app, {"notes"}, kFlushNotesBeforeClose); !id) {
    outcome = std::unexpected(id.error());
  } else {
    outcome = wait_notes_flush(app, *id);
  }
  if (!outcome) {
    write_log(LogLevel::Warn, outcome.error());
    (void)notes->show();
    return outcome;
  }
  (void)notes->destroy();
  (void)app.emit_to("main", "notes-restored", nullptr);
  show_main_panel(app, true, std::string("notes"));
  return {};
}

}  // namespace vexlo
