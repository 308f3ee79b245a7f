#include "app/quit.hpp"

#include "core/log.hpp"
#include "core/state.hpp"
#include "desktop/notes_flush.hpp"
#include "desktop/panel.hpp"
#include "desktop/panel_events.hpp"

namespace vexlo {

namespace {

void finish_quit_flow(const fw::AppHandle& app, std::uint64_t request_id) {
  auto waited = wait_notes_flush(app, request_id);
  if (waited) {
    exit_after_quit_confirmed(app);
    return;
  }
  write_log(LogLevel::Warn, waited.error());
  // A page that stays silent through the whole wait (hung, still loading, or a reader of the event
  // stream that is no page at all) would otherwise make the program impossible to quit: waiting
  // longer saves nothing, so the quit goes ahead. Only a save that failed keeps the program running.
  if (waited.error() == kNotesFlushTimeoutText) {
    exit_after_quit_confirmed(app);
    return;
  }
  // The user gets to see the note whose save failed; the program keeps running.
  show_main_panel(app, true, std::string("notes"));
}

}  // namespace

void exit_after_quit_confirmed(const fw::AppHandle& app) {
  app.state<AppState>()->quitting.store(true);
  exit_app(app, 0);
}

void begin_quit_flow(const fw::AppHandle& app) {
  auto id = begin_notes_flush(app, existing_quit_flush_labels(app), kFlushNotesBeforeQuit);
  if (!id) return;
  if (fw::spawn_named_thread("", [app, id = *id] { finish_quit_flow(app, id); })) return;
  // Without its waiting thread the request would stay active and block every later flush.
  auto flush = app.state<AppState>()->notes_flush.lock();
  if (flush->active_request && flush->active_request->request_id == *id) flush->active_request.reset();
}

}  // namespace vexlo
