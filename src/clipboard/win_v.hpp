#pragma once
// Win+V takeover: a low-level keyboard hook on "keyboard-hook" swallows the V key-down of Win+V while
// the takeover is on and wakes "hotkey-worker", which toggles the panel. The system may drop such a
// hook silently, so the hook stamps a heartbeat and "winv-watchdog" has it installed again when
// keyboard input ran ahead of that heartbeat.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/app.hpp"
#include "platform/input.hpp"

namespace vexlo {

// Capacity 1 and empty messages: a signal sent while one still waits is dropped.
class SignalChannel {
 public:
  bool try_send();
  // Takes one signal; false once the channel is closed.
  bool recv();
  bool try_recv();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool closed_ = false;
};

std::shared_ptr<SignalChannel> win_v_signal_sender();
bool set_win_v_signal_sender(std::shared_ptr<SignalChannel> channel);
void reset_win_v_signal_sender_for_tests();

extern std::atomic<bool> WINV_TAKEOVER_ENABLED;
extern std::atomic<std::uint64_t> KEYBOARD_HOOK_HANDLE;  // 0: none
extern std::atomic<std::uint32_t> KEYBOARD_HOOK_THREAD_ID;
extern std::atomic<bool> KEYBOARD_HOOK_ACTIVE;
extern std::atomic<std::uint64_t> KEYBOARD_HOOK_HEARTBEAT;
extern std::atomic<bool> RAW_SENTINEL_READY;
extern std::atomic<std::uint64_t> RAW_KEYBOARD_TICK;
extern std::atomic<std::uint64_t> KEYBOARD_HOOK_RETRIES;
extern std::atomic<std::uint64_t> KEYBOARD_HOOK_SILENT_REMOVALS;

// The raw-input sentinel's window procedure: stamps RAW_KEYBOARD_TICK on keyboard WM_INPUT.
std::intptr_t sentinel_wnd_proc(platform::Hwnd hwnd, std::uint32_t message, std::uintptr_t wparam,
                                std::intptr_t lparam);
// True swallows the event (a recognised Win+V key-down).
bool keyboard_hook_proc(const platform::KeyEvent& event);
// Body of "keyboard-hook".
void run_keyboard_hook();
// Body of "winv-watchdog": watches the hook thread of that id and ends with it.
void run_winv_watchdog(std::uint32_t hook_thread);
// Body of "hotkey-worker": toggles the panel once per signal.
void run_hotkey_worker(std::shared_ptr<SignalChannel> receiver, fw::AppHandle app);

// The watchdog's judgement. With the sentinel, the last keyboard raw input must not be more than 5 s
// after the heartbeat; without it, the system's 32-bit last-input tick is compared with the later of
// the heartbeat and the mouse hook's tick (none: the query failed, which counts as healthy).
bool keyboard_hook_stale(std::uint64_t heartbeat, bool sentinel_ready, std::uint64_t raw_tick,
                         std::uint64_t mouse_tick, std::optional<std::uint32_t> last_input);

}  // namespace vexlo
