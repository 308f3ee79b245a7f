#pragma once
// Change detection: the thread "clipboard-listener" turns WM_CLIPBOARDUPDATE into wake-ups of the
// thread "clipboard-monitor", which compares sequence numbers, skips the program's own writes,
// retries unreadable content and hands each new state to reading and recording.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "clipboard/reader.hpp"
#include "core/state.hpp"
#include "framework/app.hpp"
#include "platform/windows.hpp"

namespace vexlo {

inline constexpr std::int64_t kUnreadableRecoveryMs = 10'000;
inline constexpr std::int64_t kUnreadableAbandonMs = 70'000;

// An unbounded channel of empty messages; sending never blocks.
class WakeChannel {
 public:
  enum class Wait { Message, Timeout, Closed };
  void send();
  // Takes one message, or reports a time-out, or that every sender is gone.
  Wait wait_for(std::chrono::milliseconds timeout);
  void add_sender();
  void drop_sender();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t pending_ = 0;
  int senders_ = 0;
};

// The sending end held by the listener's window procedure; written once per process.
std::shared_ptr<WakeChannel> clipboard_wake_sender();
// Puts the sender in the slot unless one is there already (then it is dropped). True when stored.
bool set_clipboard_wake_sender(std::shared_ptr<WakeChannel> channel);
void reset_clipboard_wake_sender_for_tests();

extern std::atomic<bool> LISTENER_ACTIVE;
extern std::atomic<platform::Hwnd> LISTENER_HWND;
extern std::atomic<std::uint64_t> LISTENER_UPDATE_COUNT;

void run_clipboard_listener();
std::intptr_t clipboard_listener_wnd_proc(platform::Hwnd hwnd, std::uint32_t message, std::uintptr_t wparam,
                                          std::intptr_t lparam);

void mark_sequence_handled(AppState& state, std::uint32_t sequence);
// mark_sequence_handled unless the number is marked already; true when this call marked it. Whoever
// records a content claims its number first, so that a content is recorded once.
bool claim_sequence(AppState& state, std::uint32_t sequence);
void note_abandoned_capture(AppState& state);

// What the clipboard held just before one of the program's own writes replaced it. A copy made by
// another program that the monitor had not read yet would be lost with it, so the writer reads it
// first and records it after its write.
struct ReplacedCopy {
  std::uint32_t sequence = 0;             // the number the write expects to replace
  std::optional<CaptureOutcome> content;  // another program's copy, read in full and not handled yet
};
// Called by the writer with the self-write guard held. Reads the clipboard only while the monitor runs
// and the number is neither handled nor the program's own write.
ReplacedCopy read_copy_before_write(AppState& state, const SelfWriteGuard& guard);
// Records the copy unless the monitor got to it first (after the write, with the guard released).
void record_replaced_copy(const fw::AppHandle& app, ReplacedCopy& copy);

// The monitor's private loop values.
struct MonitorLoop {
  std::uint32_t seen_seq = 0;
  bool pending = false;
  std::uint32_t pending_seq = 0;
  std::int64_t pending_since = 0;
};

// Takes the current sequence number as handled: what is on the clipboard at start is never recorded.
MonitorLoop start_clipboard_monitor(AppState& state);
// One capture cycle after a wake-up or a time-out.
void run_monitor_cycle(const fw::AppHandle& app, MonitorLoop& loop);
// Thread body; returns when `quitting` is set.
void run_clipboard_monitor(fw::AppHandle app, std::shared_ptr<WakeChannel> receiver);

}  // namespace vexlo
