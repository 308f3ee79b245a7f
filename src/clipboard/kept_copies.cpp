/*
 * Writes each new copy to the history, or queues it in memory while the database takes no writes,
 * and drains that queue later. New copies join at the back and writing takes from the front, so
 * the order in which they were made survives. The queue, its byte total and the `recording` lock
 * belong to AppState, and the atomic `waiting` repeats the queue's length for readers that do not
 * hold the lock.
 */
#include "clipboard/kept_copies.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "clipboard/recorder.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "storage/write_outage.hpp"

namespace vexlo {

namespace {

// Used both when a copy joins the queue and when it leaves, so the two figures cancel out and
// kept.bytes returns to 0 with an empty queue.
std::size_t bytes_of(const KeptCopy& copy) { return copy.content.size() + (copy.thumb ? copy.thumb->size() : 0); }

void pop_oldest(KeptCopies& kept) {
  kept.bytes -= bytes_of(kept.copies.front());
  kept.copies.pop_front();
}

// Under the recording lock.
void keep(const fw::AppHandle& app, AppState& state, KeptCopy copy) {
  KeptCopies& kept = state.kept_copies;
  // Logged for the first copy of a waiting run; later ones find the queue filled.
  if (kept.copies.empty())
    write_log(LogLevel::Warn, "[clipboard] 历史数据库暂时无法写入，新的复制内容先保留在内存中，可写入后按顺序写入");
  kept.bytes += bytes_of(copy);
  kept.copies.push_back(std::move(copy));
  // A limit of 0 or less counts as 1, which also keeps a negative number out of the unsigned cast.
  const std::size_t most = static_cast<std::size_t>(std::max<std::int64_t>(1, state.settings.snapshot().max_items));
  std::size_t let_go = 0;
  // The copy just added is never dropped: with a limit of 3, a fourth copy pushes out the first,
  // but a single copy above the byte limit stays, alone.
  while (kept.copies.size() > 1 && (kept.copies.size() > most || kept.bytes > kKeptCopiesMaxBytes)) {
    pop_oldest(kept);
    ++let_go;
  }
  kept.waiting.store(kept.copies.size());
  if (let_go > 0) {
    kept.let_go += let_go;
    write_log(LogLevel::Warn,
              fmt::format("[clipboard] 等待写入的复制内容超出上限（{} 条或 {} MB），已放弃最早的 {} 条（本次共 {} 条）",
                          most, kKeptCopiesMaxBytes >> 20, let_go, kept.let_go));
  }
  tell_write_outage([&app](const std::string& title, const std::string& body) {
    return app.notifications().show(title, body);
  });
}

// Under the recording lock.
bool write_waiting(const fw::AppHandle& app, AppState& state) {
  KeptCopies& kept = state.kept_copies;
  std::size_t written = 0;
  while (!kept.copies.empty()) {
    // The front copy leaves the queue only after its write gave a result other than Later, so a
    // refused write loses nothing and the next pass starts with the same copy.
    if (write_copy(app, kept.copies.front(), false) == CopyWritten::Later) break;
    pop_oldest(kept);
    ++written;
  }
  kept.waiting.store(kept.copies.size());
  if (written > 0)
    write_log(LogLevel::Info, fmt::format("[clipboard] 已写入等待中的复制内容 {} 条，仍在等待 {} 条", written,
                                          kept.copies.size()));
  if (!kept.copies.empty()) return false;
  // The outage ends only when this pass wrote something and emptied the queue.
  if (written > 0) {
    kept.let_go = 0;
    end_write_outage();
  }
  return true;
}

}  // namespace

void record_or_keep(const fw::AppHandle& app, KeptCopy copy) {
  auto state = app.state<AppState>();
  std::lock_guard recording(state->kept_copies.recording);
  // A copy made while others wait goes after them, and is not tried now: a try would wait for the
  // other program's lock, and the copies made meanwhile would not be read. The upkeep writes them all
  // once the file takes writes again.
  if (!state->kept_copies.copies.empty() || write_copy(app, copy, true) == CopyWritten::Later)
    keep(app, *state, std::move(copy));
}

bool write_kept_copies(const fw::AppHandle& app) {
  auto state = app.state<AppState>();
  // Read without the lock, so a call with nothing waiting does not block behind a recording in
  // progress.
  if (state->kept_copies.waiting.load() == 0) return true;
  std::lock_guard recording(state->kept_copies.recording);
  return write_waiting(app, *state);
}

void write_kept_copies_before_quit(const fw::AppHandle& app, std::chrono::milliseconds within) {
  auto state = app.state<AppState>();
  if (state->kept_copies.waiting.load() == 0) return;
  const auto until = std::chrono::steady_clock::now() + within;
  // At least one pass runs even when `within` is zero, and the deadline is looked at only between
  // passes. The recording lock is free during each sleep.
  while (!write_kept_copies(app) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (const std::size_t left = state->kept_copies.waiting.load(); left > 0)
    write_log(LogLevel::Warn, fmt::format("[clipboard] 退出时仍有 {} 条复制内容未能写入历史数据库", left));
}

}  // namespace vexlo
