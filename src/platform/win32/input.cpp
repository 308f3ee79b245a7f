#include "platform/input.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "util/problem_report.hpp"
#include "platform/win32/message_thread.hpp"
#include "platform/win32/system_error.hpp"
#include "platform/win32/wide.hpp"

namespace vexlo::platform {

using win32::hook_thread;
using win32::to_wide;

namespace {

// Posted by the keyboard hook to the hook thread when a hotkey's key goes up: queued after the
// WM_HOTKEY of its press, so the dispatcher hears press then release.
constexpr UINT kHotkeyReleased = WM_APP + 0x101;

// Hook and hotkey state: touched only on the hook thread (every change runs there through
// hook_thread().run), so it needs no lock.
struct Hooks {
  std::map<std::uint64_t, KeyboardHookProc> keyboard;
  std::map<std::uint64_t, MouseHookProc> mouse;
  std::uint64_t next = 1;
  HHOOK keyboard_hook = nullptr;
  HHOOK mouse_hook = nullptr;
  std::map<int, std::uint16_t> hotkeys;  // id → vk
  int next_hotkey = 1;
  std::map<std::uint16_t, bool> pressed;  // hotkey keys whose press the dispatcher heard
  HotkeyDispatcher dispatcher;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

// A hook procedure runs on the hook thread, inside the system's call: nothing it throws may leave it.
template <typename Fn>
bool guarded(Fn&& fn) {
  try {
    return fn();
  } catch (...) {
    return false;
  }
}

bool held(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

// The MOD_* bits of the modifiers held now.
UINT held_modifiers() {
  return (held(VK_CONTROL) ? MOD_CONTROL : 0) | (held(VK_MENU) ? MOD_ALT : 0) | (held(VK_SHIFT) ? MOD_SHIFT : 0) |
         (held(VK_LWIN) || held(VK_RWIN) ? MOD_WIN : 0);
}

// Runs on the hook thread: the dispatcher (the panel's show and hide, a quick paste) runs on the dispatch
// thread, so that nothing it does delays the hooks and with them every keystroke on the desktop.
void dispatch_hotkey(std::uint16_t vk, bool up, UINT modifiers) {
  auto& h = hooks();
  if (!h.dispatcher) return;
  const auto refused = win32::dispatch_thread().post([dispatcher = h.dispatcher, vk, up, modifiers] {
    guarded([&] {
      return dispatcher(vk, up, modifiers & MOD_CONTROL, modifiers & MOD_ALT, modifiers & MOD_SHIFT,
                        modifiers & MOD_WIN);
    });
  });
  if (refused) win32::report_refused_post(*refused);
}

bool hotkey_key(std::uint16_t vk) {
  for (auto& [id, key] : hooks().hotkeys)
    if (key == vk) return true;
  return false;
}

LRESULT CALLBACK keyboard_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    KeyEvent event{static_cast<std::uint16_t>(info->vkCode), (info->flags & LLKHF_UP) != 0,
                   (info->flags & LLKHF_INJECTED) != 0};
    // The most recently installed hook is asked first; a copy, since a procedure may unhook itself.
    std::vector<KeyboardHookProc> procs;
    for (auto it = hooks().keyboard.rbegin(); it != hooks().keyboard.rend(); ++it) procs.push_back(it->second);
    for (auto& proc : procs)
      if (guarded([&] { return proc(event); })) return 1;
    // The modifiers go with the message: by the time it is handled they may be up too.
    // A release refused by a full queue would leave its hotkey taken for held: said in the log.
    if (event.up && hotkey_key(event.vk) &&
        !PostMessageW(hook_thread().window(), kHotkeyReleased, event.vk, static_cast<LPARAM>(held_modifiers())))
      report_problem("[hotkey] 热键松开的消息被拒收 (vk " + std::to_string(event.vk) + ")，热键可能被视为仍按住");
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK mouse_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    MouseEvent event{static_cast<std::uint32_t>(wparam), Point{info->pt.x, info->pt.y}};
    std::vector<MouseHookProc> procs;
    for (auto it = hooks().mouse.rbegin(); it != hooks().mouse.rend(); ++it) procs.push_back(it->second);
    for (auto& proc : procs) guarded([&] { proc(event); return false; });
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The low-level keyboard hook is in place while there are hook procedures or hotkeys (their releases
// are seen there); runs on the hook thread.
bool keep_keyboard_hook() {
  auto& h = hooks();
  bool needed = !h.keyboard.empty() || !h.hotkeys.empty();
  if (needed && !h.keyboard_hook)
    h.keyboard_hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_proc, GetModuleHandleW(nullptr), 0);
  if (!needed && h.keyboard_hook) {
    UnhookWindowsHookEx(h.keyboard_hook);
    h.keyboard_hook = nullptr;
  }
  return !needed || h.keyboard_hook != nullptr;
}

// Messages of the hook thread's own window: hotkey presses and the releases the hook saw.
std::optional<LRESULT> hook_window_message(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
  auto& h = hooks();
  if (message == WM_HOTKEY) {
    auto vk = static_cast<std::uint16_t>(HIWORD(lparam));
    if (h.hotkeys.contains(static_cast<int>(wparam))) {
      h.pressed[vk] = true;
      dispatch_hotkey(vk, false, LOWORD(lparam));
    }
    return 0;
  }
  if (message == kHotkeyReleased) {
    auto vk = static_cast<std::uint16_t>(wparam);
    if (h.pressed.erase(vk)) dispatch_hotkey(vk, true, static_cast<UINT>(lparam));
    return 0;
  }
  return std::nullopt;
}

win32::MessageThread& hooks_ready() {
  static const bool handler_set = [] {
    hook_thread().set_handler(hook_window_message);
    return true;
  }();
  (void)handler_set;
  return hook_thread();
}

// Keys that need the extended flag so SendInput does not take them for their numeric-pad twins.
bool extended_key(std::uint16_t vk) {
  switch (vk) {
    case VK_RCONTROL: case VK_RMENU: case VK_INSERT: case VK_DELETE: case VK_HOME: case VK_END:
    case VK_PRIOR: case VK_NEXT: case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN:
    case VK_LWIN: case VK_RWIN: case VK_APPS: case VK_DIVIDE: case VK_NUMLOCK:
      return true;
    default:
      return false;
  }
}

// Procedures of registered window classes, by class atom: one trampoline stands in for them all.
std::mutex g_classes_mutex;
std::map<ATOM, WindowProc> g_classes;

LRESULT CALLBACK class_trampoline(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowProc proc = nullptr;
  {
    std::lock_guard lock(g_classes_mutex);
    auto it = g_classes.find(static_cast<ATOM>(GetClassLongPtrW(hwnd, GCW_ATOM)));
    if (it != g_classes.end()) proc = it->second;
  }
  if (!proc) return DefWindowProcW(hwnd, message, wparam, lparam);
  return proc(reinterpret_cast<Hwnd>(hwnd), message, wparam, lparam);
}

}  // namespace

std::uint32_t send_input(std::span<const KeyInput> events) {
  std::vector<INPUT> inputs;
  inputs.reserve(events.size());
  for (const KeyInput& e : events) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = e.vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(e.vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = (e.up ? KEYEVENTF_KEYUP : 0) | (extended_key(e.vk) ? KEYEVENTF_EXTENDEDKEY : 0);
    inputs.push_back(input);
  }
  if (inputs.empty()) return 0;
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

bool is_key_down(std::uint16_t vk) { return held(vk); }

std::uint64_t set_keyboard_hook(KeyboardHookProc proc) {
  std::uint64_t id = 0;
  hooks_ready().run([&] {
    auto& h = hooks();
    std::uint64_t candidate = h.next++;
    h.keyboard[candidate] = std::move(proc);
    if (keep_keyboard_hook()) {
      id = candidate;
    } else {
      h.keyboard.erase(candidate);
    }
  });
  return id;
}

bool unhook_keyboard_hook(std::uint64_t hook) {
  bool removed = false;
  hooks_ready().run([&] {
    removed = hooks().keyboard.erase(hook) > 0;
    keep_keyboard_hook();
  });
  return removed;
}

std::expected<int, std::string> register_hotkey(std::uint32_t modifiers, std::uint16_t vk) {
  std::expected<int, std::string> result = std::unexpected(std::string());
  hooks_ready().run([&] {
    auto& h = hooks();
    int id = h.next_hotkey++;
    if (!RegisterHotKey(hook_thread().window(), id, modifiers | MOD_NOREPEAT, vk)) {
      result = std::unexpected(win32::last_error_text());
      return;
    }
    h.hotkeys[id] = vk;
    if (!keep_keyboard_hook()) {
      // Without the hook the release would never be heard: refuse the hotkey rather than half-work.
      std::string error = win32::last_error_text();
      UnregisterHotKey(hook_thread().window(), id);
      h.hotkeys.erase(id);
      result = std::unexpected(error);
      return;
    }
    result = id;
  });
  return result;
}

bool unregister_hotkey(int id) {
  bool removed = false;
  hooks_ready().run([&] {
    auto& h = hooks();
    if (!h.hotkeys.contains(id)) return;
    removed = UnregisterHotKey(hook_thread().window(), id) != FALSE;
    h.hotkeys.erase(id);
    keep_keyboard_hook();
  });
  return removed;
}

void set_hotkey_dispatcher(HotkeyDispatcher dispatcher) {
  hooks_ready().run([&] { hooks().dispatcher = std::move(dispatcher); });
}

bool reinstall_keyboard_hook() {
  bool installed = false;
  hooks_ready().run([&] {
    auto& h = hooks();
    // The old handle may be dead already (removed by the system); unhooking it then just fails.
    if (h.keyboard_hook) UnhookWindowsHookEx(h.keyboard_hook);
    h.keyboard_hook = nullptr;
    installed = keep_keyboard_hook();
  });
  return installed;
}

std::uint64_t set_mouse_hook(MouseHookProc proc) {
  std::uint64_t id = 0;
  hooks_ready().run([&] {
    auto& h = hooks();
    if (!h.mouse_hook) h.mouse_hook = SetWindowsHookExW(WH_MOUSE_LL, mouse_proc, GetModuleHandleW(nullptr), 0);
    if (!h.mouse_hook) return;
    id = h.next++;
    h.mouse[id] = std::move(proc);
  });
  return id;
}

bool unhook_mouse_hook(std::uint64_t hook) {
  bool removed = false;
  hooks_ready().run([&] {
    auto& h = hooks();
    removed = h.mouse.erase(hook) > 0;
    if (h.mouse.empty() && h.mouse_hook) {
      UnhookWindowsHookEx(h.mouse_hook);
      h.mouse_hook = nullptr;
    }
  });
  return removed;
}

Hwnd root_window_from_point(Point point) {
  HWND under = WindowFromPoint(POINT{point.x, point.y});
  if (!under) return 0;
  return reinterpret_cast<Hwnd>(GetAncestor(under, GA_ROOT));
}

std::uint64_t tick_count_ms() { return GetTickCount64(); }

std::optional<std::uint32_t> last_input_tick() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  if (!GetLastInputInfo(&info)) return std::nullopt;
  return info.dwTime;
}

std::expected<std::uintptr_t, std::string> module_handle() {
  HMODULE module = GetModuleHandleW(nullptr);
  if (!module) return std::unexpected(win32::last_error_text());
  return reinterpret_cast<std::uintptr_t>(module);
}

bool register_window_class(std::string_view class_name, WindowProc proc) {
  std::wstring name = to_wide(class_name);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = class_trampoline;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name.c_str();
  std::lock_guard lock(g_classes_mutex);
  ATOM atom = RegisterClassExW(&wc);
  if (!atom) return false;
  g_classes[atom] = proc;
  return true;
}

std::expected<Hwnd, std::string> create_message_window(std::string_view class_name) {
  HWND hwnd = CreateWindowExW(0, to_wide(class_name).c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return std::unexpected(win32::last_error_text());
  return reinterpret_cast<Hwnd>(hwnd);
}

bool destroy_message_window(Hwnd hwnd) { return DestroyWindow(reinterpret_cast<HWND>(hwnd)) != FALSE; }

int get_message(WindowMessage& out) {
  MSG msg{};
  BOOL got = GetMessageW(&msg, nullptr, 0, 0);
  if (got == -1) return -1;
  out = WindowMessage{reinterpret_cast<Hwnd>(msg.hwnd), msg.message, msg.wParam, msg.lParam};
  return got ? 1 : 0;
}

std::intptr_t dispatch_message(const WindowMessage& message) {
  MSG msg{};
  msg.hwnd = reinterpret_cast<HWND>(message.hwnd);
  msg.message = message.message;
  msg.wParam = message.wparam;
  msg.lParam = message.lparam;
  msg.time = static_cast<DWORD>(GetMessageTime());
  return DispatchMessageW(&msg);
}

void post_quit_message(int code) { PostQuitMessage(code); }

std::expected<void, std::string> register_raw_keyboard_input(Hwnd target, std::uint32_t flags) {
  RAWINPUTDEVICE device{};
  device.usUsagePage = 1;
  device.usUsage = 6;
  device.dwFlags = flags;
  device.hwndTarget = reinterpret_cast<HWND>(target);
  if (!RegisterRawInputDevices(&device, 1, sizeof device)) return std::unexpected(win32::last_error_text());
  return {};
}

std::optional<std::uint32_t> raw_input_type(std::intptr_t lparam) {
  RAWINPUTHEADER header{};
  UINT size = sizeof header;
  UINT got = GetRawInputData(reinterpret_cast<HRAWINPUT>(lparam), RID_HEADER, &header, &size, sizeof(RAWINPUTHEADER));
  if (got != sizeof header) return std::nullopt;
  return header.dwType;
}

bool post_thread_message(std::uint32_t thread_id, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  return PostThreadMessageW(thread_id, message, wparam, lparam) != FALSE;
}

bool post_message(Hwnd hwnd, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  // A null window would post to the calling thread's own queue instead.
  if (hwnd == 0) return false;
  return PostMessageW(reinterpret_cast<HWND>(hwnd), message, wparam, lparam) != FALSE;
}

std::intptr_t def_window_proc(Hwnd hwnd, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  return DefWindowProcW(reinterpret_cast<HWND>(hwnd), message, wparam, lparam);
}

namespace win32 {

HHOOK keyboard_hook_handle() {
  HHOOK hook = nullptr;
  hooks_ready().run([&] { hook = hooks().keyboard_hook; });
  return hook;
}

}  // namespace win32

}  // namespace vexlo::platform
