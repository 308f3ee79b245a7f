#include "clipboard/win_v.hpp"

#include <chrono>
#include <limits>
#include <string_view>
#include <thread>

#include "core/log.hpp"
#include "clipboard/mouse_hook.hpp"
#include "clipboard/panel_toggle.hpp"

namespace vexlo {

std::atomic<bool> WINV_TAKEOVER_ENABLED{false};
std::atomic<std::uint64_t> KEYBOARD_HOOK_HANDLE{0};
std::atomic<std::uint32_t> KEYBOARD_HOOK_THREAD_ID{0};
std::atomic<bool> KEYBOARD_HOOK_ACTIVE{false};
std::atomic<std::uint64_t> KEYBOARD_HOOK_HEARTBEAT{0};
std::atomic<bool> RAW_SENTINEL_READY{false};
std::atomic<std::uint64_t> RAW_KEYBOARD_TICK{0};
std::atomic<std::uint64_t> KEYBOARD_HOOK_RETRIES{0};
std::atomic<std::uint64_t> KEYBOARD_HOOK_SILENT_REMOVALS{0};

namespace {

constexpr std::uint64_t kStaleAfterMs = 5'000;

std::mutex g_sender_mutex;
std::shared_ptr<SignalChannel> g_sender;

constexpr std::string_view kSentinelClass = "VexloWinvSentinelWnd";

// A hidden window that sees every keyboard input through raw input, independently of the hook. When it
// cannot be had, the watchdog judges by the system's last-input time instead. Its messages are pumped
// by the thread that made it, so each run of the hook thread makes its own (a later registration takes
// over the process's raw keyboard input) and destroys it when its loop ends.
std::optional<platform::Hwnd> create_raw_input_sentinel() {
  if (auto module = platform::module_handle(); !module) {
    write_log(LogLevel::Warn, "[win-v-hook] 原始输入哨兵创建失败（获取模块句柄）: " + module.error());
    return std::nullopt;
  }
  (void)platform::register_window_class(kSentinelClass, sentinel_wnd_proc);  // fails once it exists
  auto window = platform::create_message_window(kSentinelClass);
  if (!window) {
    write_log(LogLevel::Warn, "[win-v-hook] 原始输入哨兵创建失败: " + window.error());
    return std::nullopt;
  }
  if (auto registered = platform::register_raw_keyboard_input(*window, platform::kRidevInputSink); !registered) {
    write_log(LogLevel::Warn, "[win-v-hook] 注册键盘原始输入失败: " + registered.error());
    (void)platform::destroy_message_window(*window);
    return std::nullopt;
  }
  RAW_SENTINEL_READY.store(true);
  write_log(LogLevel::Info, "[win-v-hook] 键盘原始输入哨兵就绪");
  return *window;
}

bool install_keyboard_hook() {
  auto hook = install_low_level_hook(keyboard_hook_proc);
  if (!hook) return false;
  KEYBOARD_HOOK_HANDLE.store(*hook);
  KEYBOARD_HOOK_ACTIVE.store(true);
  KEYBOARD_HOOK_HEARTBEAT.store(platform::tick_count_ms());
  return true;
}

// The system hook itself is taken out and put in anew: unhooking and adding a procedure would leave the
// dead hook in place while anything else (a hotkey's release) still needs one.
void reinstall_keyboard_hook() {
  const bool reinstalled = KEYBOARD_HOOK_HANDLE.load() != 0 ? platform::reinstall_keyboard_hook() : install_keyboard_hook();
  if (reinstalled) {
    KEYBOARD_HOOK_ACTIVE.store(true);
    KEYBOARD_HOOK_HEARTBEAT.store(platform::tick_count_ms());
    write_log(LogLevel::Info, "[win-v-hook] 低级键盘钩子已自动重装");
  } else {
    KEYBOARD_HOOK_ACTIVE.store(false);
    write_log(LogLevel::Warn, "[win-v-hook] 看门狗重装键盘钩子失败，下一分钟继续重试");
  }
}

}  // namespace

std::intptr_t sentinel_wnd_proc(platform::Hwnd hwnd, std::uint32_t message, std::uintptr_t wparam,
                                std::intptr_t lparam) {
  if (message == platform::kWmInput && platform::raw_input_type(lparam) == platform::kRimTypeKeyboard)
    RAW_KEYBOARD_TICK.store(platform::tick_count_ms());
  return platform::def_window_proc(hwnd, message, wparam, lparam);
}

bool SignalChannel::try_send() {
  std::lock_guard lock(mutex_);
  if (closed_ || pending_) return false;
  pending_ = true;
  cv_.notify_one();
  return true;
}

bool SignalChannel::recv() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return pending_ || closed_; });
  if (!pending_) return false;
  pending_ = false;
  return true;
}

bool SignalChannel::try_recv() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, false);
}

void SignalChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  cv_.notify_all();
}

std::shared_ptr<SignalChannel> win_v_signal_sender() {
  std::lock_guard lock(g_sender_mutex);
  return g_sender;
}

bool set_win_v_signal_sender(std::shared_ptr<SignalChannel> channel) {
  std::lock_guard lock(g_sender_mutex);
  if (g_sender) return false;
  g_sender = std::move(channel);
  return true;
}

void reset_win_v_signal_sender_for_tests() {
  std::lock_guard lock(g_sender_mutex);
  g_sender.reset();
}

bool keyboard_hook_proc(const platform::KeyEvent& event) {
  KEYBOARD_HOOK_HEARTBEAT.store(platform::tick_count_ms());
  const bool takeover = !event.up && WINV_TAKEOVER_ENABLED.load() && event.vk == platform::kVkV &&
                        (platform::is_key_down(platform::kVkLWin) || platform::is_key_down(platform::kVkRWin));
  if (!takeover) return false;
  // A Ctrl tap between Win down and Win up keeps the lone Win release from opening the Start menu.
  const platform::KeyInput tap[] = {{platform::kVkControl, false}, {platform::kVkControl, true}};
  (void)platform::send_input(tap);
  if (auto sender = win_v_signal_sender()) (void)sender->try_send();
  return true;
}

void run_keyboard_hook() {
  const auto sentinel = create_raw_input_sentinel();
  while (!install_keyboard_hook()) {
    KEYBOARD_HOOK_ACTIVE.store(false);
    write_log(LogLevel::Error, "[win-v-hook] WH_KEYBOARD_LL 安装失败（可能被安全软件拦截），60 秒后重试");
    hook_retry_wait();
    KEYBOARD_HOOK_RETRIES.fetch_add(1);
  }
  const std::uint32_t thread = platform::current_thread_id();
  KEYBOARD_HOOK_THREAD_ID.store(thread);
  write_log(LogLevel::Info, "[win-v-hook] 低级键盘钩子已安装");
  (void)fw::spawn_named_thread("winv-watchdog", [thread] { run_winv_watchdog(thread); });

  platform::WindowMessage message;
  while (platform::get_message(message) > 0) {
    if (message.hwnd == 0 && message.message == platform::kWmApp) {
      reinstall_keyboard_hook();
      continue;
    }
    platform::dispatch_message(message);
  }
  KEYBOARD_HOOK_ACTIVE.store(false);
  KEYBOARD_HOOK_THREAD_ID.store(0);
  if (sentinel) {
    RAW_SENTINEL_READY.store(false);
    (void)platform::destroy_message_window(*sentinel);
  }
}

bool keyboard_hook_stale(std::uint64_t heartbeat, bool sentinel_ready, std::uint64_t raw_tick,
                         std::uint64_t mouse_tick, std::optional<std::uint32_t> last_input) {
  if (sentinel_ready) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t limit = heartbeat > max - kStaleAfterMs ? max : heartbeat + kStaleAfterMs;
    return raw_tick != 0 && raw_tick > limit;
  }
  if (!last_input) return false;
  const std::uint64_t last = std::max(heartbeat, mouse_tick);
  // On the wrapping 32-bit clock of the last-input time.
  const auto limit = static_cast<std::uint32_t>(last + kStaleAfterMs);
  return static_cast<std::int32_t>(*last_input - limit) > 0;
}

void run_winv_watchdog(std::uint32_t hook_thread) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    // Its hook thread has ended; a hook thread started since has a watchdog of its own.
    if (KEYBOARD_HOOK_THREAD_ID.load() != hook_thread) return;
    const std::uint64_t heartbeat = KEYBOARD_HOOK_HEARTBEAT.load();
    if (heartbeat == 0) continue;
    const bool sentinel = RAW_SENTINEL_READY.load();
    if (!keyboard_hook_stale(heartbeat, sentinel, RAW_KEYBOARD_TICK.load(), MOUSE_HOOK_TICK.load(),
                             sentinel ? std::nullopt : platform::last_input_tick()))
      continue;
    KEYBOARD_HOOK_SILENT_REMOVALS.fetch_add(1);
    write_log(LogLevel::Warn, "[win-v-hook] 键盘钩子心跳未随键盘输入推进，判定被系统静默摘除，自动重装");
    (void)platform::post_thread_message(hook_thread, platform::kWmApp);
  }
}

void run_hotkey_worker(std::shared_ptr<SignalChannel> receiver, fw::AppHandle app) {
  while (receiver->recv()) toggle_main_panel(app);
}

}  // namespace vexlo
