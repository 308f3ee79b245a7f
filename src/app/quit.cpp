#include "app/quit.hpp"

#include <chrono>

#include "clipboard/kept_copies.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "desktop/notes_flush.hpp"
#include "desktop/panel.hpp"
#include "desktop/panel_events.hpp"

namespace vexlo {

namespace {

// The time a quit gives the windows to save their notes (wait_notes_flush).
constexpr std::chrono::milliseconds kQuitKeptCopiesWait(5000);

// What the end of a flush's wait leads to: the quit the user asked for, or only the saves the end of the
// session may need.
enum class AfterFlush { Quit, SaveOnly };

void finish_quit_flow(const fw::AppHandle& app, std::uint64_t request_id, AfterFlush after) {
  auto waited = wait_notes_flush(app, request_id);
  // The session ends whatever the windows answered: the system will not wait for a note to be saved.
  if (app.state<AppState>()->session_ending.load()) {
    if (!waited) write_log(LogLevel::Warn, waited.error());
    exit_after_quit_confirmed(app);
    return;
  }
  if (after == AfterFlush::SaveOnly) {
    if (!waited) write_log(LogLevel::Warn, waited.error());
    return;
  }
  if (waited) {
    exit_after_quit_confirmed(app);
    return;
  }
  // A silent window may hold an unsaved note as much as one whose save failed: the user gets to see
  // the notes, and the program keeps running. (A reader of the events that named no window is never
  // asked, so it cannot keep the program from quitting.)
  write_log(LogLevel::Warn, waited.error());
  show_main_panel(app, true, std::string("notes"));
}

void start_flush(const fw::AppHandle& app, AfterFlush after) {
  auto id = begin_notes_flush(app, existing_quit_flush_labels(app), kFlushNotesBeforeQuit);
  if (!id) return;
  if (fw::spawn_named_thread("", [app, id = *id, after] { finish_quit_flow(app, id, after); })) return;
  // Without its waiting thread the request would stay active and block every later flush.
  auto flush = app.state<AppState>()->notes_flush.lock();
  if (flush->active_request && flush->active_request->request_id == *id) flush->active_request.reset();
}

}  // namespace

void begin_quit_flow(const fw::AppHandle& app) { start_flush(app, AfterFlush::Quit); }

void save_notes_for_session_end(const fw::AppHandle& app) { start_flush(app, AfterFlush::SaveOnly); }

void end_for_session_end(const fw::AppHandle& app) {
  // Set before the flush is asked for: a flush already running sees it when its wait ends, or this one
  // starts (the request is taken under the flush's lock, which the running one leaves before it looks).
  app.state<AppState>()->session_ending.store(true);
  start_flush(app, AfterFlush::Quit);
}

void exit_after_quit_confirmed(const fw::AppHandle& app) {
  // Copies still waiting for the file get as long as the windows' notes had.
  write_kept_copies_before_quit(app, kQuitKeptCopiesWait);
  app.state<AppState>()->quitting.store(true);
  exit_app(app, 0);
}

}  // namespace vexlo
