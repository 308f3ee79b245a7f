#pragma once
// The low-level mouse hook and its worker: an outside click hides the shown, unpinned panel, and
// pointer moves and releases drive an armed drag-paste. The hook procedure only stamps, filters and
// queues; every decision is made on "mouse-worker".
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "platform/input.hpp"
#include "platform/windows.hpp"

namespace vexlo {

struct MouseHookEvent {
  std::uint32_t message = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool left_down = false;  // the left button's state as the hook saw it with this event
};

// Unbounded; sending never blocks. The worker's receive ends once the channel is closed and drained.
class MouseEventChannel {
 public:
  bool send(const MouseHookEvent& event);
  std::optional<MouseHookEvent> recv();
  std::optional<MouseHookEvent> try_recv();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<MouseHookEvent> events_;
  bool closed_ = false;
};

// Filled once by start-up; while empty the hook queues nothing.
std::shared_ptr<MouseEventChannel> mouse_event_sender();
bool set_mouse_event_sender(std::shared_ptr<MouseEventChannel> channel);
void reset_mouse_event_sender_for_tests();

// GetTickCount64 at the hook's last event (read by the keyboard-hook watchdog); 0 before the first.
extern std::atomic<std::uint64_t> MOUSE_HOOK_TICK;
// Set while a drag-paste is armed: the hook then forwards pointer moves too.
extern std::atomic<bool> DRAG_TRACKING;
// The left button's state as the hook last saw it (set at its press, cleared at its release).
extern std::atomic<bool> LEFT_BUTTON_DOWN;
// One forwarded move at most waits in the channel.
extern std::atomic<bool> MOUSE_MOVE_PENDING;

// SetWindowsHookExW for the whole desktop; the error when the system gave no handle.
std::expected<std::uint64_t, std::string> install_low_level_hook(platform::MouseHookProc proc);
std::expected<std::uint64_t, std::string> install_low_level_hook(platform::KeyboardHookProc proc);

// The wait between failed hook installs (a minute); tests replace it.
void hook_retry_wait();
void set_hook_retry_wait(std::function<void()> wait);

void mouse_hook_proc(const platform::MouseEvent& event);
// Body of "mouse-hook": installs the hook (retrying every minute) and pumps the thread's messages.
void run_mouse_hook();
// Body of "mouse-worker": handles the queued events in order until the channel is closed.
void run_mouse_worker(std::shared_ptr<MouseEventChannel> receiver, fw::AppHandle app);
// One event as the worker handles it.
void handle_mouse_event(const fw::AppHandle& app, const MouseHookEvent& event);

// GetWindowRect; none when the call fails.
std::optional<platform::Rect> window_rect(platform::Hwnd hwnd);
// Inside the window's rectangle, all four edges included; false without a handle or rectangle.
bool point_in_main_panel(const fw::Window& main, std::int32_t x, std::int32_t y);
// The top-level window under the point; none where there is no window.
std::optional<platform::Hwnd> root_window_at_point(std::int32_t x, std::int32_t y);

}  // namespace vexlo
