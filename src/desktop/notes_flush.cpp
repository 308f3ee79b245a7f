/*
 * Runs the save handshake over one shared, locked state. Beginning a request stores its id and the
 * set of labels still to answer, then sends the event; waiting polls the same state until the set
 * is empty or the time is up, and clears the request. The two halves meet only through that state,
 * so they can run while answers come in on other threads. The overloads taking an AppHandle supply
 * the program's state and the framework's emit, and the quit path chains listing, beginning and
 * waiting.
 */
#include "desktop/notes_flush.hpp"

#include <thread>

#include "core/state.hpp"

namespace vexlo {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
// Whole seconds of waiting after which the request is given up (so at the first pass at or after 5 s).
constexpr std::int64_t kGiveUpAfterWholeSeconds = 4;

}  // namespace

const NotesFlushClock& steady_notes_flush_clock() {
  static const NotesFlushClock clock{[] { return std::chrono::steady_clock::now(); },
                                     [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
  return clock;
}

// A set holds a label at most once, so a second removal of the same label gives false and the
// caller can tell a late or repeated answer from the first.
bool remove_pending_flush_label(std::set<std::string>& pending, const std::string& label) {
  return pending.erase(label) > 0;
}

std::expected<std::uint64_t, std::string> begin_notes_flush(Guarded<NotesFlushState>& flush,
                                                            const std::vector<std::string>& labels,
                                                            std::string_view event, const NotesFlushSender& send) {
  std::uint64_t id = 0;
  {
    auto state = flush.lock();
    // The check, the new id and the new request share one lock, so two callers cannot both find
    // the state idle.
    if (state->active_request) return std::unexpected(std::string(kNotesFlushBusyText));
    id = ++state->last_request_id;
    // The set folds duplicate labels into one. With no labels it starts empty, and the wait then
    // succeeds on its first pass.
    state->active_request = ActiveNotesFlush{id, std::set<std::string>(labels.begin(), labels.end()), false};
  }
  // Answers may arrive while later windows are still being asked.
  for (const auto& label : labels) {
    // A window that could not be sent the event is struck off here and the request marked as
    // failed; otherwise the wait would run to its time limit for it.
    if (send(label, event, id)) continue;
    auto state = flush.lock();
    auto& active = state->active_request;
    // The lock was released during the send, so the request may have ended or been replaced by
    // now; the id check keeps a stale failure out of another request.
    if (active && active->request_id == id && remove_pending_flush_label(active->pending_labels, label))
      active->failed = true;
  }
  return id;
}

std::expected<std::uint64_t, std::string> begin_notes_flush(const fw::AppHandle& app,
                                                            const std::vector<std::string>& labels,
                                                            std::string_view event) {
  auto sender = [&app](const std::string& label, std::string_view name, std::uint64_t id) {
    return app.emit_to(label, std::string(name), fw::Json(id));
  };
  return begin_notes_flush(app.state<AppState>()->notes_flush, labels, event, sender);
}

std::expected<void, std::string> wait_notes_flush(Guarded<NotesFlushState>& flush, std::uint64_t request_id,
                                                  const NotesFlushClock& clock) {
  const auto started = clock.now();
  for (;;) {
    {
      auto state = flush.lock();
      auto& active = state->active_request;
      bool ours = active && active->request_id == request_id;
      // Answers are looked at before the clock, so a request completed during the last sleep still
      // counts even if the limit has passed.
      if (ours && active->pending_labels.empty()) {
        bool failed = active->failed;
        active.reset();
        if (failed) return std::unexpected(std::string(kNotesFlushFailedText));
        return {};
      }
      // The cast drops the fraction: 4,999 ms gives 4 and waiting goes on, 5,000 ms gives 5 and
      // the wait ends.
      auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - started).count();
      if (waited > kGiveUpAfterWholeSeconds) {
        // If the state holds another request or none, it is left untouched and only this caller
        // times out.
        if (ours) active.reset();
        return std::unexpected(std::string(kNotesFlushTimeoutText));
      }
    }
    // Sleeping comes after the lock's scope has ended, since answers need the same lock to be
    // recorded.
    clock.sleep(kPollInterval);
  }
}

std::expected<void, std::string> wait_notes_flush(const fw::AppHandle& app, std::uint64_t request_id) {
  return wait_notes_flush(app.state<AppState>()->notes_flush, request_id);
}

std::vector<std::string> existing_quit_flush_labels(const fw::AppHandle& app) {
  std::vector<std::string> labels;
  for (auto label : kQuitFlushLabels) {
    std::string name(label);
    if (app.get_window(name)) labels.push_back(std::move(name));
  }
  return labels;
}

std::expected<void, std::string> flush_windows_before_quit(const fw::AppHandle& app) {
  auto id = begin_notes_flush(app, existing_quit_flush_labels(app), kFlushNotesBeforeQuit);
  if (!id) return std::unexpected(id.error());
  return wait_notes_flush(app, *id);
}

}  // namespace vexlo
