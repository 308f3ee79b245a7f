/*
 * Finds clipboard changes by their sequence number and passes each new content on to be recorded.
 * The listener's window procedure sends a wake-up through WakeChannel, and the monitor thread runs
 * one cycle per wake-up or time-out, so changes are still found by polling when the listener could
 * not start. last_seq in the shared monitor state settles whether the monitor or the program's own
 * writer records a content; MonitorLoop holds what the monitor alone has seen and is still
 * retrying.
 */
#include "clipboard/monitor.hpp"

#include <fmt/format.h>

#include <thread>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "clipboard/reader.hpp"
#include "clipboard/recorder.hpp"
#include "platform/clipboard.hpp"
#include "platform/input.hpp"

namespace vexlo {

std::atomic<bool> LISTENER_ACTIVE{false};
std::atomic<platform::Hwnd> LISTENER_HWND{0};
std::atomic<std::uint64_t> LISTENER_UPDATE_COUNT{0};

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kListenerClass = "VexloClipboardListenerWnd";

// The mutex guards the pointer only; the channel has a lock of its own.
struct WakeSlot {
  std::mutex mutex;
  std::shared_ptr<WakeChannel> sender;
};
WakeSlot& wake_slot() {
  static WakeSlot slot;
  return slot;
}

// The retry rule for an unreadable state of sequence number s.
void note_unreadable(AppState& state, MonitorLoop& loop, std::uint32_t s) {
  const std::int64_t t = now_unix_ms();
  // For a number first found unreadable at time 0, tries from 10,000 ms on set pending_recovery,
  // and the first try at 70,000 ms or later gives it up. Until then seen_seq stays unchanged,
  // which is what makes the next cycle read again.
  if (loop.pending && loop.pending_seq == s) {
    const std::int64_t elapsed = t - loop.pending_since;
    if (elapsed >= kUnreadableRecoveryMs) state.monitor_state.lock()->pending_recovery = true;
    if (elapsed >= kUnreadableAbandonMs) {
      note_abandoned_capture(state);
      write_log(LogLevel::Warn,
                fmt::format("剪贴板序列号 {} 持续 70s 不可读（可能被其他程序长期占用），放弃本条捕获", s));
      loop.pending = false;
      // Marking the number as seen ends the retries until the clipboard changes. last_seq is not
      // touched, so read_copy_before_write may still try this content.
      loop.seen_seq = s;
      return;
    }
  } else {
    // Another number starts the clock afresh; time spent on the previous one does not count.
    loop.pending_seq = s;
    loop.pending_since = t;
  }
  loop.pending = true;
}

}  // namespace

void WakeChannel::send() {
  {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  cv_.notify_one();
}

WakeChannel::Wait WakeChannel::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // With no sender left, waiting could only run into the time-out, so the end is reported at once.
  // Messages sent before the last sender went are still handed out first.
  if (pending_ == 0 && senders_ == 0) return Wait::Closed;
  if (!cv_.wait_for(lock, timeout, [&] { return pending_ > 0 || senders_ == 0; })) return Wait::Timeout;
  if (pending_ == 0) return Wait::Closed;
  // One message per call: after three sends, three calls return without waiting. The surplus
  // cycles stop early at the seen_seq check.
  --pending_;
  return Wait::Message;
}

void WakeChannel::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void WakeChannel::drop_sender() {
  {
    std::lock_guard lock(mutex_);
    --senders_;
  }
  // The waiting thread's condition also covers senders_ reaching 0, so it has to be woken to
  // notice.
  cv_.notify_all();
}

std::shared_ptr<WakeChannel> clipboard_wake_sender() {
  auto& slot = wake_slot();
  std::lock_guard lock(slot.mutex);
  return slot.sender;
}

bool set_clipboard_wake_sender(std::shared_ptr<WakeChannel> channel) {
  auto& slot = wake_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.sender) return false;
  // The slot itself counts as one sender, matched by the drop in the reset. A refused channel gets
  // no count.
  channel->add_sender();
  slot.sender = std::move(channel);
  return true;
}

void reset_clipboard_wake_sender_for_tests() {
  auto& slot = wake_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.sender) slot.sender->drop_sender();
  slot.sender.reset();
}

std::intptr_t clipboard_listener_wnd_proc(platform::Hwnd hwnd, std::uint32_t message, std::uintptr_t wparam,
                                          std::intptr_t lparam) {
  if (message == platform::kWmClipboardUpdate) {
    LISTENER_UPDATE_COUNT.fetch_add(1);
    // The returned pointer keeps the channel alive during the send, with the slot's lock already
    // released.
    if (auto sender = clipboard_wake_sender()) sender->send();
  } else if (message == platform::kWmDestroy) {
    platform::post_quit_message(0);
  }
  return platform::def_window_proc(hwnd, message, wparam, lparam);
}

// Each early return leaves LISTENER_ACTIVE false, which keeps the monitor at its shorter polling
// interval. After a successful start the thread stays in the message loop until the window's
// destruction posts the quit message or fetching a message fails.
void run_clipboard_listener() {
  if (auto module = platform::module_handle(); !module) {
    write_log(LogLevel::Warn, fmt::format("[clipboard-listener] 获取模块句柄失败，退回轮询模式: {}", module.error()));
    return;
  }
  // Not fatal, because the class may exist from an earlier registration; creating the window is
  // the real test.
  if (!platform::register_window_class(kListenerClass, clipboard_listener_wnd_proc))
    write_log(LogLevel::Info, "[clipboard-listener] 窗口类注册返回 0（可能已注册），尝试创建窗口验证");
  auto hwnd = platform::create_message_window(kListenerClass);
  if (!hwnd) {
    write_log(LogLevel::Warn, fmt::format("[clipboard-listener] 创建监听窗口失败，退回轮询模式: {}", hwnd.error()));
    return;
  }
  if (auto added = platform::add_clipboard_format_listener(*hwnd); !added) {
    write_log(LogLevel::Warn,
              fmt::format("[clipboard-listener] AddClipboardFormatListener 失败，退回轮询模式: {}", added.error()));
    (void)platform::destroy_message_window(*hwnd);
    return;
  }
  // Stored before the flag, and cleared after it at the end, so the flag is never true while the
  // handle is still 0.
  LISTENER_HWND.store(*hwnd);
  LISTENER_ACTIVE.store(true);
  write_log(LogLevel::Info, "[clipboard-listener] 剪贴板事件监听已启动");
  platform::WindowMessage message;
  while (platform::get_message(message) > 0) platform::dispatch_message(message);
  LISTENER_ACTIVE.store(false);
  (void)platform::remove_clipboard_format_listener(*hwnd);
  LISTENER_HWND.store(0);
}

void mark_sequence_handled(AppState& state, std::uint32_t sequence) {
  auto monitor = state.monitor_state.lock();
  monitor->last_seq = sequence;
  monitor->last_capture_at = now_unix_ms();
  monitor->pending_recovery = false;
}

// Test and mark happen under one lock. With last_seq at 41 and two threads bringing 42, the first
// stores 42 and gets true, the second finds 42 and gets false.
bool claim_sequence(AppState& state, std::uint32_t sequence) {
  auto monitor = state.monitor_state.lock();
  if (monitor->last_seq == sequence) return false;
  monitor->last_seq = sequence;
  monitor->last_capture_at = now_unix_ms();
  monitor->pending_recovery = false;
  return true;
}

ReplacedCopy read_copy_before_write(AppState& state, const SelfWriteGuard& guard) {
  // Taken before the read and compared after it, so that a content is never filed under the number
  // of another one.
  ReplacedCopy copy{platform::clipboard_sequence_number(), std::nullopt};
  {
    auto monitor = state.monitor_state.lock();
    // Before the monitor starts, what is on the clipboard is never recorded.
    if (!monitor->last_seq || *monitor->last_seq == copy.sequence) return copy;
  }
  if (guard.seq == copy.sequence) return copy;
  CaptureOutcome outcome = read_clipboard_state();
  // A copy made meanwhile: the write finds another number and the writer reads again.
  if (platform::clipboard_sequence_number() != copy.sequence) return copy;
  if (outcome.kind == CaptureOutcome::Kind::Skipped) {
    // Marked as handled, so another call for the same number returns before reading.
    mark_sequence_handled(state, copy.sequence);
  } else if (outcome.kind == CaptureOutcome::Kind::Content) {
    copy.content = std::move(outcome);
  }
  // After Nothing or Unreadable only the number goes back, and it stays unclaimed.
  return copy;
}

void record_replaced_copy(const fw::AppHandle& app, ReplacedCopy& copy) {
  // The content is tested first, so a number is not claimed when there is nothing to record for
  // it.
  if (!copy.content || !claim_sequence(*app.state<AppState>(), copy.sequence)) return;
  write_log(LogLevel::Info, "[clipboard] 自写前记录了尚未捕获的剪贴板内容");
  record_clipboard_content(app, std::move(copy.content->content), copy.content->content_type, std::move(copy.content->thumb),
                           copy.content->thumb_later);
}

void note_abandoned_capture(AppState& state) {
  auto monitor = state.monitor_state.lock();
  ++monitor->empty_read_abandons;
  monitor->pending_recovery = false;
}

MonitorLoop start_clipboard_monitor(AppState& state) {
  // One reading serves both last_seq and seen_seq; a copy made right after it has a different
  // number and is picked up by the first cycle.
  const std::uint32_t s0 = platform::clipboard_sequence_number();
  state.monitor_state.lock()->last_seq = s0;
  return MonitorLoop{s0, false, 0, 0};
}

void run_monitor_cycle(const fw::AppHandle& app, MonitorLoop& loop) {
  auto state = app.state<AppState>();
  std::uint32_t s = 0;
  {
    auto guard = state->self_write_guard.lock();
    // Read with the guard held, so the number and guard->seq are compared without the guard
    // changing in between.
    s = platform::clipboard_sequence_number();
    // An expired guard is switched off and the cycle goes on, so the content is treated like any
    // other program's. An active guard with a different number stays armed.
    if (guard->active && now_unix_ms() >= guard->expires_at) {
      guard->active = false;
    } else if (guard->active && s == guard->seq) {
      write_log(LogLevel::Info, "[clipboard] 已按序列号消费自写回环事件");
      guard->active = false;
      loop.seen_seq = s;
      return;
    }
  }
  // Time-outs and surplus wake-ups end here without opening the clipboard.
  if (s == loop.seen_seq) return;

  CaptureOutcome outcome = read_clipboard_state();
  switch (outcome.kind) {
    case CaptureOutcome::Kind::Nothing:
      loop.pending = false;
      loop.seen_seq = s;
      return;
    case CaptureOutcome::Kind::Skipped:
      mark_sequence_handled(*state, s);
      loop.pending = false;
      loop.seen_seq = s;
      return;
    case CaptureOutcome::Kind::Unreadable:
      note_unreadable(*state, loop, s);
      return;
    case CaptureOutcome::Kind::Content:
      break;
  }
  // The content may belong to either number. seen_seq is left alone, so the next cycle reads the
  // new state.
  if (platform::clipboard_sequence_number() != s) {
    write_log(LogLevel::Info, "[clipboard] 读取期间序列号变化，丢弃本次捕获以防自写回环");
    return;
  }
  // The writer may have recorded this copy already, just before its own write replaced it.
  if (claim_sequence(*state, s))
    record_clipboard_content(app, std::move(outcome.content), outcome.content_type, std::move(outcome.thumb), outcome.thumb_later);
  // Done also when the claim failed, since the content has then been handled elsewhere and must
  // not be read again.
  loop.pending = false;
  loop.seen_seq = s;
}

void run_clipboard_monitor(fw::AppHandle app, std::shared_ptr<WakeChannel> receiver) {
  MonitorLoop loop = start_clipboard_monitor(*app.state<AppState>());
  for (;;) {
    // With the listener running, the time-out is only a fallback for a missed wake-up; without it,
    // 300 ms is the polling interval.
    auto waited = receiver->wait_for(LISTENER_ACTIVE.load() ? 1000ms : 300ms);
    // A closed channel returns immediately, so without this sleep the loop would spin.
    if (waited == WakeChannel::Wait::Closed) std::this_thread::sleep_for(300ms);
    if (app.state<AppState>()->quitting.load()) return;
    run_monitor_cycle(app, loop);
    (void)release_idle_picture_memory(std::chrono::steady_clock::now());
  }
}

}  // namespace vexlo
