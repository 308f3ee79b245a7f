/*
 * Simulates keyboard, mouse, hotkeys, hooks and per-thread message queues in memory. User keys and
 * send_input both go through deliver, which passes an event to raw input sinks, hooks, the logical
 * key state, the hotkey dispatcher and at last the foreground window. Mouse input takes a shorter
 * path: hooks, then the cursor. Windows belong to the thread that created them, and posted
 * messages wait in that thread's queue for get_message and dispatch_message. Keyboard, mouse, raw
 * sinks, windows and each queue have their own mutex, and callbacks run with none of these held,
 * because they may call back in.
 */
#include "platform/input.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/clipboard.hpp"
#include "platform/process.hpp"
#include "platform/sim/clipboard_sim.hpp"
#include "platform/sim/windows_state.hpp"
#include "platform/sim/machine.hpp"

namespace vexlo::sim {

// Defined with the simulated clipboard.
bool consume_window_fault(bool module);
Json clipboard_snapshot_for_paste();

namespace {

// ---- thread message queues and hidden windows ----

struct Queue {
  // Handed out as a shared_ptr, so a thread can wait on its queue without holding the
  // MessageWindows mutex. quit stands apart from messages so that it is seen only once they are
  // drained.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<platform::WindowMessage> messages;
  std::optional<int> quit;
};

// Keyed by the simulated GetCurrentThreadId, which no later thread gets again: a thread that starts
// after another ended never inherits its queue or windows (std::thread::id values are reused).
struct MessageWindows {
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<Queue>> queues;
  std::map<std::string, platform::WindowProc> classes;
  // The procedure is copied from the class at creation; thread decides whose queue gets the
  // window's messages.
  struct Window {
    platform::WindowProc proc = nullptr;
    std::uint32_t thread = 0;
  };
  std::map<platform::Hwnd, Window> windows;
  platform::Hwnd next = 0x7000'0010;
};

MessageWindows& message_windows() {
  static MessageWindows w;
  return w;
}

// The caller holds w.mutex. The queue is made on first request, and from then on
// post_thread_message can reach the thread.
std::shared_ptr<Queue> queue_of(MessageWindows& w, std::uint32_t thread) {
  auto& q = w.queues[thread];
  if (!q) q = std::make_shared<Queue>();
  return q;
}

// ---- keyboard ----

struct Keyboard {
  // Guards all fields below. It is not recursive, so it must be released before calling a hook,
  // the dispatcher or deliver.
  std::mutex mutex;
  std::array<bool, 256> down{};      // logical: the user's keys and synthetic input alike
  std::array<bool, 256> physical{};  // the user's keys only
  std::map<std::uint64_t, platform::KeyboardHookProc> hooks;
  std::uint64_t next_hook = 1;
  bool hooks_removed = false;  // the system removed the hook: the procedures hear nothing until reinstalled
  platform::HotkeyDispatcher hotkeys;
  std::map<int, std::pair<std::uint32_t, std::uint16_t>> registered_hotkeys;  // id → (MOD_* bits, vk)
  int next_hotkey = 1;
  // Log of synthetic events, including those that send_input refused.
  Json input = Json::array();
  Json pastes = Json::array();
  // Applies to one send_input call, which takes it and clears it.
  std::optional<std::uint32_t> send_limit;
  // Used up by set_keyboard_hook and reinstall_keyboard_hook alike.
  int failing_installs = 0;
};

Keyboard& keyboard() {
  static Keyboard k;
  return k;
}

// ---- mouse and input times ----

struct Mouse {
  // Where both locks are needed, as in reset_input, the keyboard's is taken first; keep that order
  // to avoid a deadlock.
  std::mutex mutex;
  std::map<std::uint64_t, platform::MouseHookProc> hooks;
  std::uint64_t next_hook = 1;
  int failing_installs = 0;
};

Mouse& mouse() {
  static Mouse m;
  return m;
}

// The machine started ten minutes before the program did.
const std::chrono::steady_clock::time_point kBoot = std::chrono::steady_clock::now() - std::chrono::minutes(10);
std::atomic<std::uint64_t> g_last_input_tick{0};

// Called for synthetic keys as well as for the user's, since deliver does not tell them apart
// here.
void stamp_user_input() { g_last_input_tick.store(platform::tick_count_ms()); }

// Windows registered for raw keyboard input; each key event posts them a WM_INPUT.
std::mutex g_raw_mutex;
std::vector<platform::Hwnd> g_raw_sinks;
// The lparam of each posted WM_INPUT; raw_input_type knows the message by this value.
constexpr std::intptr_t kRawKeyboardHandle = 0x52'4B42;

void post_raw_keyboard_input() {
  std::vector<platform::Hwnd> sinks;
  {
    // Copied so that post_message, which takes the window and queue locks, runs without this one.
    // A sink whose window is gone is passed over, as post_message finds no such window.
    std::lock_guard lock(g_raw_mutex);
    sinks = g_raw_sinks;
  }
  for (auto hwnd : sinks) platform::post_message(hwnd, platform::kWmInput, 0, kRawKeyboardHandle);
}

bool is_modifier(std::uint16_t vk) {
  switch (vk) {
    case platform::kVkShift: case platform::kVkControl: case platform::kVkMenu:
    case platform::kVkLShift: case platform::kVkRShift: case platform::kVkLControl:
    case platform::kVkRControl: case platform::kVkLMenu: case platform::kVkRMenu:
    case platform::kVkLWin: case platform::kVkRWin:
      return true;
    default:
      return false;
  }
}

// The caller holds k.mutex. A generic code is down when either side is: after "Ctrl" from
// user_chord only kVkLControl is set, yet kVkControl reads as down. Codes of 256 and above read as
// up.
bool down_locked(const Keyboard& k, std::uint16_t vk) {
  switch (vk) {
    case platform::kVkShift: return k.down[platform::kVkLShift] || k.down[platform::kVkRShift] || k.down[vk];
    case platform::kVkControl: return k.down[platform::kVkLControl] || k.down[platform::kVkRControl] || k.down[vk];
    case platform::kVkMenu: return k.down[platform::kVkLMenu] || k.down[platform::kVkRMenu] || k.down[vk];
    default: return vk < 256 && k.down[vk];
  }
}

// One key event through the hooks, the key state, the hotkeys and the foreground window.
// Gives the window that received it (0 when none did).
platform::Hwnd deliver(const platform::KeyEvent& event) {
  stamp_user_input();
  // Sent before the hooks are asked, so raw input hears a key that a hook swallows, and still
  // hears keys after the hook was removed.
  post_raw_keyboard_input();
  auto& k = keyboard();
  std::vector<platform::KeyboardHookProc> hooks;
  {
    std::lock_guard lock(k.mutex);
    // Recorded before the hooks run: a swallowed key is still under the user's finger. Synthetic
    // events leave this array alone.
    if (!event.injected && event.vk < 256) k.physical[event.vk] = !event.up;
    if (!k.hooks_removed)
      for (auto it = k.hooks.rbegin(); it != k.hooks.rend(); ++it) hooks.push_back(it->second);
  }
  // The most recently installed hook is asked first.
  for (auto& hook : hooks)
    if (hook(event)) return 0;
  // Reached only if no hook swallowed the event, so a swallowed press does not show in k.down.
  platform::HotkeyDispatcher hotkeys;
  bool ctrl = false, alt = false, shift = false, win = false;
  {
    std::lock_guard lock(k.mutex);
    // The state changes before the modifiers are read, so they include this very event. The
    // dispatcher is copied out to be called without the lock.
    if (event.vk < 256) k.down[event.vk] = !event.up;
    hotkeys = k.hotkeys;
    ctrl = down_locked(k, platform::kVkControl);
    alt = down_locked(k, platform::kVkMenu);
    shift = down_locked(k, platform::kVkShift);
    win = k.down[platform::kVkLWin] || k.down[platform::kVkRWin];
  }
  // Modifiers alone are not offered as hotkeys. A dispatcher that answers true consumes the key,
  // and no window receives it.
  if (!is_modifier(event.vk) && hotkeys && hotkeys(event.vk, event.up, ctrl, alt, shift, win)) return 0;
  platform::Hwnd target = platform::foreground_window();
  if (target == 0) return 0;
  auto info = platform::window_info(target);
  bool foreign = info && info->alive && info->pid != platform::current_process_id();
  // A paste is logged when V goes down with Ctrl held and a live window of another process is in
  // front. The release of V and the program's own windows add nothing.
  if (foreign && !event.up && event.vk == platform::kVkV && ctrl) {
    // Taken before locking k.mutex, so the clipboard's code does not run under the keyboard lock.
    Json paste = clipboard_snapshot_for_paste();
    std::lock_guard lock(k.mutex);
    k.pastes.push_back(Json{{"hwnd", target}, {"formats", paste["formats"]}, {"text", paste["text"]}});
  }
  return target;
}

// Expects a token already trimmed by user_chord; letter case does not matter. Modifier names are
// handled there and are unknown here.
std::optional<std::uint16_t> key_code(std::string token) {
  for (char& ch : token)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (token.size() == 1 && ((token[0] >= 'A' && token[0] <= 'Z') || (token[0] >= '0' && token[0] <= '9')))
    return static_cast<std::uint16_t>(token[0]);
  if (token.size() >= 2 && token[0] == 'F') {
    int n = std::atoi(token.c_str() + 1);
    // "F13" gives 0x70 + 12 = 0x7C. Comparing with to_string refuses what atoi lets through, such
    // as "F05" or "F1x".
    if (n >= 1 && n <= 24 && token.substr(1) == std::to_string(n)) return static_cast<std::uint16_t>(0x70 + n - 1);
  }
  static const std::map<std::string, std::uint16_t> named = {
      {"SPACE", platform::kVkSpace}, {"ENTER", platform::kVkReturn}, {"RETURN", platform::kVkReturn},
      {"ESC", platform::kVkEscape},  {"ESCAPE", platform::kVkEscape}, {"TAB", platform::kVkTab},
      {"BACKSPACE", platform::kVkBack}, {"DELETE", 0x2E}, {"LEFT", 0x25}, {"UP", 0x26}, {"RIGHT", 0x27},
      {"DOWN", 0x28}, {"HOME", 0x24}, {"END", 0x23}, {"PAGEUP", 0x21}, {"PAGEDOWN", 0x22}};
  if (auto it = named.find(token); it != named.end()) return it->second;
  return std::nullopt;
}

std::expected<Json, std::string> key_op(const Json& body) {
  // A chord takes precedence; vk and up are then ignored.
  if (body.contains("chord")) {
    if (!body["chord"].is_string()) return std::unexpected("chord 必须是字符串");
    auto done = user_chord(body["chord"].get<std::string>());
    if (!done) return std::unexpected(done.error());
    return Json::object();
  }
  if (!body.contains("vk") || !body["vk"].is_number_integer()) return std::unexpected("key 需要 chord 或 vk");
  auto vk = body["vk"].get<std::int64_t>();
  if (vk < 1 || vk > 254) return std::unexpected("vk 超出范围");
  // A missing or non-boolean "up" means a press.
  bool up = body.contains("up") && body["up"].is_boolean() && body["up"].get<bool>();
  user_key(static_cast<std::uint16_t>(vk), up);
  return Json::object();
}

std::expected<Json, std::string> mouse_op(const Json& body) {
  auto text = [&](const char* key) -> std::string {
    return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
  };
  for (const char* key : {"x", "y"})
    if (!body.contains(key) || !body[key].is_number_integer()) return std::unexpected(std::string(key) + " 必须是整数");
  auto x = body["x"].get<std::int64_t>(), y = body["y"].get<std::int64_t>();
  // Checked in 64 bits, because the casts to int32_t below would silently change a larger value.
  if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return std::unexpected("坐标超出范围");
  std::string action = text("action"), button = text("button");
  std::uint32_t message = 0;
  // A move ignores "button"; down and up require it.
  if (action == "move") {
    message = platform::kWmMouseMove;
  } else if (action == "down" || action == "up") {
    bool up = action == "up";
    if (button == "left") message = up ? platform::kWmLButtonUp : platform::kWmLButtonDown;
    else if (button == "right") message = up ? platform::kWmRButtonUp : platform::kWmRButtonDown;
    else if (button == "middle") message = up ? platform::kWmMButtonUp : platform::kWmMButtonDown;
    else return std::unexpected("button 必须是 left、right 或 middle");
  } else {
    return std::unexpected("action 必须是 down、up 或 move");
  }
  user_mouse(message, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
  return Json::object();
}

// Runs at program start for its side effect of registering the ops and state keys.
[[maybe_unused]] const bool kOpsRegistered = [] {
  register_op("key", key_op);
  register_op("mouse", mouse_op);
  register_state_key("input", [] { return input_state(); });
  register_state_key("pastes", [] { return pastes_state(); });
  return true;
}();

}  // namespace

bool message_window_alive(platform::Hwnd hwnd) {
  auto& w = message_windows();
  std::lock_guard lock(w.mutex);
  return w.windows.contains(hwnd);
}

std::expected<void, std::string> user_chord(const std::string& chord) {
  std::vector<std::uint16_t> keys;
  std::size_t start = 0;
  // The <= lets a trailing '+' yield one more, empty token: "Ctrl+" is therefore an error rather
  // than a lone Ctrl.
  while (start <= chord.size()) {
    std::size_t plus = chord.find('+', start);
    std::string token = chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    while (!token.empty() && token.front() == ' ') token.erase(token.begin());
    while (!token.empty() && token.back() == ' ') token.pop_back();
    std::string lower = token;
    for (char& ch : lower)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (lower == "ctrl" || lower == "control") {
      // Modifiers are sent as left-hand keys, as a real keyboard reports a side; down_locked
      // derives the generic code.
      keys.push_back(platform::kVkLControl);
    } else if (lower == "alt") {
      keys.push_back(platform::kVkLMenu);
    } else if (lower == "shift") {
      keys.push_back(platform::kVkLShift);
    } else if (lower == "win" || lower == "super" || lower == "meta") {
      keys.push_back(platform::kVkLWin);
    } else if (auto vk = key_code(token)) {
      keys.push_back(*vk);
    } else {
      return std::unexpected("无法识别的按键: " + token);
    }
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  // Delivery starts only after the whole chord was understood, so a bad name sends nothing.
  // "Ctrl+2" gives Ctrl down, 2 down, 2 up, Ctrl up.
  for (auto vk : keys) deliver(platform::KeyEvent{vk, false, false});
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) deliver(platform::KeyEvent{*it, true, false});
  return {};
}

void user_key(std::uint16_t vk, bool up) { deliver(platform::KeyEvent{vk, up, false}); }

bool user_holds(std::uint16_t vk) {
  auto& k = keyboard();
  std::lock_guard lock(k.mutex);
  return vk < 256 && k.physical[vk];
}

void user_mouse(std::uint32_t message, std::int32_t x, std::int32_t y) {
  stamp_user_input();
  std::vector<platform::MouseHookProc> hooks;
  {
    auto& m = mouse();
    std::lock_guard lock(m.mutex);
    for (auto it = m.hooks.rbegin(); it != m.hooks.rend(); ++it) hooks.push_back(it->second);
  }
  // Hooks hear the event before the cursor moves, newest first. Their results are not used, so a
  // hook cannot hold back the move.
  for (auto& hook : hooks) hook(platform::MouseEvent{message, {x, y}});
  platform::set_cursor_pos({x, y});
}

void fail_next_hook_installs(int keyboard_installs, int mouse_installs) {
  {
    auto& k = keyboard();
    std::lock_guard lock(k.mutex);
    k.failing_installs = keyboard_installs;
  }
  auto& m = mouse();
  std::lock_guard lock(m.mutex);
  m.failing_installs = mouse_installs;
}

void remove_keyboard_hook_silently() {
  auto& k = keyboard();
  std::lock_guard lock(k.mutex);
  k.hooks_removed = true;
}

void limit_next_send_input(std::optional<std::uint32_t> accepted) {
  auto& k = keyboard();
  std::lock_guard lock(k.mutex);
  k.send_limit = accepted;
}

Json input_state() {
  auto& k = keyboard();
  std::lock_guard lock(k.mutex);
  return k.input;
}

Json pastes_state() {
  auto& k = keyboard();
  std::lock_guard lock(k.mutex);
  return k.pastes;
}

// Keyboard hooks, the hotkey dispatcher, raw input sinks, message windows and the id counters stay
// as they are. Registered hotkeys are dropped.
void reset_input() {
  auto& k = keyboard();
  std::lock_guard lock(k.mutex);
  k.down.fill(false);
  k.physical.fill(false);
  k.input = Json::array();
  k.pastes = Json::array();
  k.send_limit.reset();
  k.failing_installs = 0;
  k.hooks_removed = false;
  k.registered_hotkeys.clear();
  auto& m = mouse();
  std::lock_guard mouse_lock(m.mutex);
  m.hooks.clear();
  m.failing_installs = 0;
}

}  // namespace vexlo::sim

namespace vexlo::platform {

std::uint32_t send_input(std::span<const KeyInput> events) {
  auto& k = sim::keyboard();
  std::optional<std::uint32_t> limit;
  {
    std::lock_guard lock(k.mutex);
    // Taken and cleared together, so the limit affects this call alone, even when events is empty.
    limit = k.send_limit;
    k.send_limit.reset();
  }
  std::uint32_t accepted = 0;
  for (const KeyInput& e : events) {
    // With a limit of 1 and four events, the first is delivered, the other three are logged with
    // accepted false, and the result is 1.
    bool ok = !limit || accepted < *limit;
    // Read before delivery, since a hook or hotkey may change the foreground window.
    Hwnd target = foreground_window();
    if (ok) {
      sim::deliver(KeyEvent{e.vk, e.up, true});
      ++accepted;
    }
    // Locked only after deliver, which takes the same mutex itself.
    std::lock_guard lock(k.mutex);
    k.input.push_back(sim::Json{{"vk", e.vk}, {"up", e.up}, {"target", target}, {"accepted", ok}});
  }
  return accepted;
}

bool is_key_down(std::uint16_t vk) {
  auto& k = sim::keyboard();
  std::lock_guard lock(k.mutex);
  return sim::down_locked(k, vk);
}

std::uint64_t set_keyboard_hook(KeyboardHookProc proc) {
  auto& k = sim::keyboard();
  std::lock_guard lock(k.mutex);
  // Ids start at 1, so 0 can only mean failure. A procedure added while hooks_removed is set hears
  // nothing until reinstall_keyboard_hook succeeds.
  if (k.failing_installs > 0) {
    --k.failing_installs;
    return 0;
  }
  std::uint64_t id = k.next_hook++;
  k.hooks[id] = std::move(proc);
  return id;
}

bool unhook_keyboard_hook(std::uint64_t hook) {
  auto& k = sim::keyboard();
  std::lock_guard lock(k.mutex);
  // deliver works on a copy of the hooks, so an event already under way may still reach the
  // procedure after this returns.
  return k.hooks.erase(hook) > 0;
}

bool reinstall_keyboard_hook() {
  auto& k = sim::keyboard();
  std::lock_guard lock(k.mutex);
  // The procedures remain in k.hooks whether this fails or not, so a later successful call brings
  // them back.
  if (k.failing_installs > 0) {
    --k.failing_installs;
    k.hooks_removed = true;  // taken out, and the new one could not be had
    return false;
  }
  k.hooks_removed = false;
  return true;
}

std::uint64_t set_mouse_hook(MouseHookProc proc) {
  auto& m = sim::mouse();
  std::lock_guard lock(m.mutex);
  if (m.failing_installs > 0) {
    --m.failing_installs;
    return 0;
  }
  std::uint64_t id = m.next_hook++;
  m.hooks[id] = std::move(proc);
  return id;
}

bool unhook_mouse_hook(std::uint64_t hook) {
  auto& m = sim::mouse();
  std::lock_guard lock(m.mutex);
  return m.hooks.erase(hook) > 0;
}

Hwnd root_window_from_point(Point point) {
  // Every simulated window is top-level, so the window under the point is its own root.
  for (const WindowInfo& w : all_windows()) {
    // The first match in the order of all_windows wins where windows overlap. Right and bottom
    // edges are exclusive: a window from 0 to 100 contains 99 but not 100.
    if (!w.alive || !w.visible || w.minimized) continue;
    if (point.x >= w.rect.left && point.x < w.rect.right && point.y >= w.rect.top && point.y < w.rect.bottom)
      return w.hwnd;
  }
  return 0;
}

// Starts near 600000 because kBoot lies ten minutes back. The steady clock is not moved by changes
// of the system time.
std::uint64_t tick_count_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sim::kBoot).count());
}

std::optional<std::uint32_t> last_input_tick() {
  // Cut to 32 bits, so it wraps after about 49.7 days; compare it with ticks cut the same way. It
  // is 0 before the first input.
  return static_cast<std::uint32_t>(sim::g_last_input_tick.load());
}

std::expected<int, std::string> register_hotkey(std::uint32_t modifiers, std::uint16_t vk) {
  // Bits outside these four are dropped before comparing and storing, so two requests that differ
  // only in other flags count as the same hotkey.
  constexpr std::uint32_t kCombination = kModAlt | kModControl | kModShift | kModWin;
  auto& k = sim::keyboard();
  std::lock_guard lock(k.mutex);
  for (auto& [id, hotkey] : k.registered_hotkeys)
    if (hotkey == std::pair{modifiers & kCombination, vk}) return std::unexpected("热键已被注册。 (0x80070581)");
  int id = k.next_hotkey++;
  k.registered_hotkeys[id] = {modifiers & kCombination, vk};
  return id;
}

bool unregister_hotkey(int id) {
  auto& k = sim::keyboard();
  std::lock_guard lock(k.mutex);
  return k.registered_hotkeys.erase(id) > 0;
}

void set_hotkey_dispatcher(HotkeyDispatcher dispatcher) {
  auto& k = sim::keyboard();
  std::lock_guard lock(k.mutex);
  k.hotkeys = std::move(dispatcher);
}

std::expected<std::uintptr_t, std::string> module_handle() {
  // The fault is used up before any lock here is taken; create_message_window does likewise.
  if (sim::consume_window_fault(true)) return std::unexpected("找不到指定的模块。 (0x8007007E)");
  return static_cast<std::uintptr_t>(0x00400000);
}

bool register_window_class(std::string_view class_name, WindowProc proc) {
  auto& w = sim::message_windows();
  std::lock_guard lock(w.mutex);
  // emplace keeps the first procedure: registering a name again gives false and changes nothing.
  auto [it, added] = w.classes.emplace(std::string(class_name), proc);
  return added;
}

std::expected<Hwnd, std::string> create_message_window(std::string_view class_name) {
  if (sim::consume_window_fault(false)) return std::unexpected("窗口类不存在。 (0x80070582)");
  auto& w = sim::message_windows();
  std::lock_guard lock(w.mutex);
  auto cls = w.classes.find(std::string(class_name));
  if (cls == w.classes.end()) return std::unexpected("窗口类不存在。 (0x80070582)");
  Hwnd hwnd = w.next;
  // Handles only count upwards, so a destroyed window's handle is not given to a later one.
  w.next += 4;
  w.windows[hwnd] = {cls->second, current_thread_id()};
  // A thread that made a window has a message queue: thread messages can reach it from now on.
  sim::queue_of(w, current_thread_id());
  return hwnd;
}

bool destroy_message_window(Hwnd hwnd) {
  WindowProc proc = nullptr;
  {
    auto& w = sim::message_windows();
    std::lock_guard lock(w.mutex);
    auto it = w.windows.find(hwnd);
    if (it == w.windows.end()) return false;
    proc = it->second.proc;
    // Removed before the procedure hears kWmDestroy: a nested destroy from inside it gives false
    // instead of recursing, and posts to the window already fail.
    w.windows.erase(it);
  }
  remove_clipboard_format_listener(hwnd);
  if (proc) proc(hwnd, kWmDestroy, 0, 0);
  return true;
}

int get_message(WindowMessage& out) {
  std::shared_ptr<sim::Queue> q;
  {
    auto& w = sim::message_windows();
    std::lock_guard lock(w.mutex);
    q = sim::queue_of(w, current_thread_id());
  }
  std::unique_lock lock(q->mutex);
  // The predicate also covers a message or quit that arrived before the wait began, so no wake-up
  // is missed.
  q->cv.wait(lock, [&] { return !q->messages.empty() || q->quit.has_value(); });
  if (!q->messages.empty()) {
    out = q->messages.front();
    q->messages.pop_front();
    // A posted WM_QUIT ends the loop like PostQuitMessage does.
    return out.message == kWmQuit ? 0 : 1;
  }
  // Reached only with an empty queue, so messages posted before the quit are still handed out. The
  // flag is then cleared, and a later loop on this thread can run.
  out = WindowMessage{0, kWmQuit, static_cast<std::uintptr_t>(*q->quit), 0};
  q->quit.reset();
  return 0;
}

std::intptr_t dispatch_message(const WindowMessage& message) {
  WindowProc proc = nullptr;
  {
    auto& w = sim::message_windows();
    std::lock_guard lock(w.mutex);
    // A thread message has hwnd 0, and a window may have been destroyed after the post; neither
    // finds a procedure, and the result is 0.
    if (auto it = w.windows.find(message.hwnd); it != w.windows.end()) proc = it->second.proc;
  }
  return proc ? proc(message.hwnd, message.message, message.wparam, message.lparam) : 0;
}

void post_quit_message(int code) {
  std::shared_ptr<sim::Queue> q;
  {
    auto& w = sim::message_windows();
    std::lock_guard lock(w.mutex);
    q = sim::queue_of(w, current_thread_id());
  }
  std::lock_guard lock(q->mutex);
  // Applies to the calling thread only. A second call before get_message takes the code replaces
  // it.
  q->quit = code;
  q->cv.notify_all();
}

std::expected<void, std::string> register_raw_keyboard_input(Hwnd target, std::uint32_t flags) {
  {
    auto& w = sim::message_windows();
    std::lock_guard lock(w.mutex);
    // An input sink needs a target window.
    if ((flags & kRidevInputSink) != 0 && !w.windows.contains(target)) return std::unexpected("参数错误。 (0x80070057)");
  }
  std::lock_guard lock(sim::g_raw_mutex);
  sim::g_raw_sinks.push_back(target);
  return {};
}

std::optional<std::uint32_t> raw_input_type(std::intptr_t lparam) {
  if (lparam != sim::kRawKeyboardHandle) return std::nullopt;
  return kRimTypeKeyboard;
}

bool post_thread_message(std::uint32_t thread_id, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  std::shared_ptr<sim::Queue> q;
  {
    auto& w = sim::message_windows();
    std::lock_guard lock(w.mutex);
    auto it = w.queues.find(thread_id);
    // A thread has a queue once it has created a window, called get_message or posted a quit;
    // until then the post fails and nothing is kept.
    if (it == w.queues.end()) return false;
    q = it->second;
  }
  std::lock_guard lock(q->mutex);
  q->messages.push_back(WindowMessage{0, message, wparam, lparam});
  q->cv.notify_all();
  return true;
}

bool post_message(Hwnd hwnd, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  std::shared_ptr<sim::Queue> q;
  {
    auto& w = sim::message_windows();
    std::lock_guard lock(w.mutex);
    auto it = w.windows.find(hwnd);
    if (it == w.windows.end()) return false;
    // The message goes to the thread that created the window, whichever thread posts it.
    q = sim::queue_of(w, it->second.thread);
  }
  std::lock_guard lock(q->mutex);
  q->messages.push_back(WindowMessage{hwnd, message, wparam, lparam});
  q->cv.notify_all();
  return true;
}

std::intptr_t def_window_proc(Hwnd hwnd, std::uint32_t message, std::uintptr_t, std::intptr_t) {
  // Closing destroys the window, and its procedure then hears kWmDestroy before this returns.
  // Other messages have no default action.
  if (message == kWmClose) destroy_message_window(hwnd);
  return 0;
}

}  // namespace vexlo::platform
