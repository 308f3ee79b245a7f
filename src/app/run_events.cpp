#include "app/run_events.hpp"

#include "app/quit.hpp"
#include "core/state.hpp"
#include "clipboard/writer.hpp"
#include "storage/wal_check.hpp"

namespace vexlo {

namespace {

void checkpoint_database(AppState& state) {
  auto db = state.db.lock();
  if (!db->is_open()) return;
  // Leaves no write-ahead log behind; a failure changes nothing for the exit. A log another program cut
  // short is left as it is: the next start keeps what is still valid of it.
  (void)checkpoint_checked(*db, "TRUNCATE");
}

void run_exit_cleanup(AppState& state) {
  clear_sensitive_clipboard(state, false, 0);
  checkpoint_database(state);
}

}  // namespace

void handle_run_event(const fw::AppHandle& app, const fw::RunEvent& event) {
  // Before the state exists (start-up failed early) there are neither notes nor a database to look after.
  auto state = app.try_state<AppState>();
  if (!state) return;
  switch (event.kind) {
    case fw::RunEventKind::ExitRequested:
      if (state->quitting.load()) return;
      if (event.code == fw::kRestartExitCode) {
        // The framework's own restart goes ahead; the windows still get the flush request.
        begin_quit_flow(app);
        return;
      }
      event.prevent_exit();
      begin_quit_flow(app);
      return;
    case fw::RunEventKind::SessionQuery:
      save_notes_for_session_end(app);
      return;
    case fw::RunEventKind::SessionEnd:
      if (!state->quitting.load()) end_for_session_end(app);
      return;
    case fw::RunEventKind::Exit:
      run_exit_cleanup(*state);
      return;
    default:
      return;
  }
}

}  // namespace vexlo
