/*
 * Carries mouse events from the system-wide hook to a worker thread, which hides the panel on a
 * press outside it and passes moves and left releases to the drag-paste tracking. The system waits
 * for the hook procedure before it passes input on, so that procedure only updates atomics and
 * queues. A channel has to be set before events can flow. MOUSE_MOVE_PENDING ties both sides
 * together: the hook sets it when it queues a move, and the worker clears it when it takes that
 * move up.
 */
#include "clipboard/mouse_hook.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "clipboard/drag_paste.hpp"
#include "desktop/focus.hpp"
#include "desktop/panel.hpp"

namespace vexlo {

std::atomic<std::uint64_t> MOUSE_HOOK_TICK{0};
std::atomic<bool> DRAG_TRACKING{false};
std::atomic<bool> MOUSE_MOVE_PENDING{false};
std::atomic<bool> LEFT_BUTTON_DOWN{false};

namespace {

// Guards the pointer only; the hook sends through its own copy after this lock is released.
std::mutex g_sender_mutex;
std::shared_ptr<MouseEventChannel> g_sender;

std::mutex g_retry_mutex;
std::function<void()> g_retry_wait;

bool is_button_down(std::uint32_t message) {
  return message == platform::kWmLButtonDown || message == platform::kWmRButtonDown ||
         message == platform::kWmMButtonDown || message == platform::kWmXButtonDown;
}

std::string rect_text(const std::optional<platform::Rect>& rect) {
  if (!rect) return "None";
  return fmt::format("Some(({}, {}, {}, {}))", rect->left, rect->top, rect->right, rect->bottom);
}

void outside_click(const fw::AppHandle& app, std::int32_t x, std::int32_t y) {
  auto state = app.state<AppState>();
  if (state->pin_mode.load()) return;
  auto main = app.get_window("main");
  if (!main) return;
  auto visible = main->is_visible();
  // A failed visibility query counts as hidden, so the click changes nothing.
  if (!visible || !*visible) return;
  if (point_in_main_panel(*main, x, y)) return;
  // A press over any other window of ours (notes, preview, …) keeps the panel.
  auto under = root_window_at_point(x, y);
  if (under && is_own_process_window(*under)) return;
  if (platform::Hwnd hwnd = main->native_handle(); hwnd != 0)
    write_log(LogLevel::Info, fmt::format("[panel] outside click hide at ({},{}) rect={}", x, y, rect_text(window_rect(hwnd))));
  // Stamped first: the same click may also reach a toggle, which must not show the panel again.
  state->panel_hidden_at.store(now_unix_ms());
  hide_main_panel(app);
}

}  // namespace

bool MouseEventChannel::send(const MouseHookEvent& event) {
  std::lock_guard lock(mutex_);
  // The refusal is reported because a sender that has set MOUSE_MOVE_PENDING must then clear it
  // itself.
  if (closed_) return false;
  events_.push_back(event);
  cv_.notify_one();
  return true;
}

std::optional<MouseHookEvent> MouseEventChannel::recv() {
  std::unique_lock lock(mutex_);
  // Closing ends the wait too, but queued events are still handed out; the empty result comes only
  // once none is left.
  cv_.wait(lock, [&] { return !events_.empty() || closed_; });
  if (events_.empty()) return std::nullopt;
  MouseHookEvent event = events_.front();
  events_.pop_front();
  return event;
}

std::optional<MouseHookEvent> MouseEventChannel::try_recv() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  MouseHookEvent event = events_.front();
  events_.pop_front();
  return event;
}

void MouseEventChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  cv_.notify_all();
}

std::shared_ptr<MouseEventChannel> mouse_event_sender() {
  std::lock_guard lock(g_sender_mutex);
  return g_sender;
}

bool set_mouse_event_sender(std::shared_ptr<MouseEventChannel> channel) {
  std::lock_guard lock(g_sender_mutex);
  // The first channel stays for good outside tests; a later one is refused, because the worker is
  // already reading from the first.
  if (g_sender) return false;
  g_sender = std::move(channel);
  return true;
}

void reset_mouse_event_sender_for_tests() {
  std::lock_guard lock(g_sender_mutex);
  g_sender.reset();
}

std::expected<std::uint64_t, std::string> install_low_level_hook(platform::MouseHookProc proc) {
  std::uint64_t hook = platform::set_mouse_hook(std::move(proc));
  if (hook == 0) return std::unexpected("SetWindowsHookExW(WH_MOUSE_LL) failed");
  return hook;
}

std::expected<std::uint64_t, std::string> install_low_level_hook(platform::KeyboardHookProc proc) {
  std::uint64_t hook = platform::set_keyboard_hook(std::move(proc));
  if (hook == 0) return std::unexpected("SetWindowsHookExW(WH_KEYBOARD_LL) failed");
  return hook;
}

void hook_retry_wait() {
  // Copied out so that the wait, a minute by default, runs without the lock and
  // set_hook_retry_wait is not held up.
  std::function<void()> wait;
  {
    std::lock_guard lock(g_retry_mutex);
    wait = g_retry_wait;
  }
  if (wait) {
    wait();
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(60));
  }
}

void set_hook_retry_wait(std::function<void()> wait) {
  std::lock_guard lock(g_retry_mutex);
  g_retry_wait = std::move(wait);
}

void mouse_hook_proc(const platform::MouseEvent& event) {
  // Stamped before any filtering, so events that are not queued count as a sign of life too.
  MOUSE_HOOK_TICK.store(platform::tick_count_ms());
  const std::uint32_t message = event.message;
  // Updated before the event is built below, so a press is queued with left_down true and a
  // release with false.
  if (message == platform::kWmLButtonDown || message == platform::kWmLButtonUp)
    LEFT_BUTTON_DOWN.store(message == platform::kWmLButtonDown);
  bool queue = message == platform::kWmLButtonUp || is_button_down(message);
  const bool move = message == platform::kWmMouseMove;
  // The first move of a drag finds the flag false, sets it and is queued; those after it find it
  // true and are dropped until the worker clears it. DRAG_TRACKING must be tested first: otherwise
  // a move outside a drag would set the flag with nothing queued, and the moves of the next drag
  // would be held back.
  if (move) queue = DRAG_TRACKING.load() && !MOUSE_MOVE_PENDING.exchange(true);
  if (!queue) return;
  auto sender = mouse_event_sender();
  if (!sender) {
    // Nothing was queued, so the worker would never clear the flag.
    if (move) MOUSE_MOVE_PENDING.store(false);
    return;
  }
  if (!sender->send(MouseHookEvent{message, event.point.x, event.point.y, LEFT_BUTTON_DOWN.load()}) && move) MOUSE_MOVE_PENDING.store(false);
}

void run_mouse_hook() {
  // The hook is installed from the thread that pumps messages below, because Windows calls a
  // low-level hook through the installing thread's message loop.
  while (!install_low_level_hook(mouse_hook_proc)) {
    write_log(LogLevel::Warn, "[outside-click] WH_MOUSE_LL 安装失败，60 秒后重试");
    hook_retry_wait();
  }
  // The hook lives as long as this thread's message loop.
  platform::WindowMessage message;
  while (platform::get_message(message) > 0) platform::dispatch_message(message);
}

void handle_mouse_event(const fw::AppHandle& app, const MouseHookEvent& event) {
  // A coarse range check; messages inside the range that are not named below pass through without
  // effect.
  if (event.message < platform::kWmMouseMove || event.message > platform::kWmXButtonDown) return;
  if (is_button_down(event.message)) {
    outside_click(app, event.x, event.y);
    return;
  }
  // Cleared before the move is handled, so one arriving meanwhile is queued. Clearing it
  // afterwards could lose the pointer's last position.
  if (event.message == platform::kWmMouseMove) MOUSE_MOVE_PENDING.store(false);
  if (event.message == platform::kWmMouseMove || event.message == platform::kWmLButtonUp)
    track_drag_paste(app, event.message, event.x, event.y, event.left_down);
}

void run_mouse_worker(std::shared_ptr<MouseEventChannel> receiver, fw::AppHandle app) {
  while (auto event = receiver->recv()) handle_mouse_event(app, *event);
}

std::optional<platform::Rect> window_rect(platform::Hwnd hwnd) {
  auto info = platform::window_info(hwnd);
  // A window that is already gone yields no rectangle, so point_in_main_panel answers false for
  // it.
  if (!info || !info->alive) return std::nullopt;
  return info->rect;
}

bool point_in_main_panel(const fw::Window& main, std::int32_t x, std::int32_t y) {
  platform::Hwnd hwnd = main.native_handle();
  if (hwnd == 0) return false;
  auto rect = window_rect(hwnd);
  return rect && rect->left <= x && x <= rect->right && rect->top <= y && y <= rect->bottom;
}

std::optional<platform::Hwnd> root_window_at_point(std::int32_t x, std::int32_t y) {
  platform::Hwnd hwnd = platform::root_window_from_point({x, y});
  if (hwnd == 0) return std::nullopt;
  return hwnd;
}

}  // namespace vexlo
