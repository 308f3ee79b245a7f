#pragma once
// Keyboard input and thread message loops with Win32 semantics: SendInput, GetAsyncKeyState,
// low-level keyboard hooks that see injected input too, and hidden message windows whose messages are
// pumped by the thread that created them (GetMessageW / DispatchMessageW).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/windows.hpp"

namespace vexlo::platform {

// Virtual-key codes the program uses.
inline constexpr std::uint16_t kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkShift = 0x10, kVkControl = 0x11,
                               kVkMenu = 0x12, kVkEscape = 0x1B, kVkSpace = 0x20, kVkV = 0x56, kVkLWin = 0x5B,
                               kVkRWin = 0x5C, kVkLShift = 0xA0, kVkRShift = 0xA1, kVkLControl = 0xA2,
                               kVkRControl = 0xA3, kVkLMenu = 0xA4, kVkRMenu = 0xA5;

struct KeyInput {
  std::uint16_t vk = 0;
  bool up = false;
};

// SendInput of keyboard events, delivered in order to the foreground window of the moment; gives the
// number of events the system accepted (it stops at the first one it refuses).
std::uint32_t send_input(std::span<const KeyInput> events);
// GetAsyncKeyState: whether the key is down now. The generic Shift, Control and Menu codes are down
// while either of their left and right keys is.
bool is_key_down(std::uint16_t vk);

// What a low-level keyboard hook sees; returning true swallows the event.
struct KeyEvent {
  std::uint16_t vk = 0;
  bool up = false;
  bool injected = false;  // sent by SendInput
};
using KeyboardHookProc = std::function<bool(const KeyEvent&)>;
// SetWindowsHookExW(WH_KEYBOARD_LL): 0 on failure.
std::uint64_t set_keyboard_hook(KeyboardHookProc proc);
bool unhook_keyboard_hook(std::uint64_t hook);
// The system removes a low-level hook without a word once it answered too late. This takes the hook
// out (UnhookWindowsHookEx) and puts it in anew (SetWindowsHookExW), on the thread that owns it; the
// procedures and hotkeys stay registered and keep their ids. False when the new hook cannot be had
// (nothing then hears keys until a later call succeeds).
bool reinstall_keyboard_hook();

// RegisterHotKey for the whole desktop: MOD_* bits and a virtual key. Gives the id to unregister it
// with, or the system's message when that combination is registered already, by this program or
// another (the MOD_NOREPEAT bit does not make a combination different).
inline constexpr std::uint32_t kModAlt = 0x1, kModControl = 0x2, kModShift = 0x4, kModWin = 0x8, kModNoRepeat = 0x4000;
std::expected<int, std::string> register_hotkey(std::uint32_t modifiers, std::uint16_t vk);
// UnregisterHotKey; false for an id that is not registered.
bool unregister_hotkey(int id);

// The receiver of hotkey presses, with the modifiers held at that moment; true when a hotkey took the
// event (the window then does not get it). It hears the press of every registered hotkey (WM_HOTKEY)
// and the release of its key that follows; the simulated desktop also asks it at each press and
// release of a non-modifier key that no hook swallowed, registered or not, and the framework's
// shortcut service answers for its own combinations only.
using HotkeyDispatcher = std::function<bool(std::uint16_t vk, bool up, bool ctrl, bool alt, bool shift, bool win)>;
void set_hotkey_dispatcher(HotkeyDispatcher dispatcher);

// ---- Mouse ----
inline constexpr std::uint32_t kWmMouseMove = 0x0200, kWmLButtonDown = 0x0201, kWmLButtonUp = 0x0202,
                               kWmRButtonDown = 0x0204, kWmRButtonUp = 0x0205, kWmMButtonDown = 0x0207,
                               kWmMButtonUp = 0x0208, kWmMouseWheel = 0x020A, kWmXButtonDown = 0x020B,
                               kWmXButtonUp = 0x020C;

// What a low-level mouse hook sees (the message and MSLLHOOKSTRUCT.pt in screen coordinates).
struct MouseEvent {
  std::uint32_t message = 0;
  Point point;
};
// A low-level mouse hook never swallows input here: the procedure only observes.
using MouseHookProc = std::function<void(const MouseEvent&)>;
// SetWindowsHookExW(WH_MOUSE_LL): 0 on failure.
std::uint64_t set_mouse_hook(MouseHookProc proc);
bool unhook_mouse_hook(std::uint64_t hook);
// WindowFromPoint followed by GetAncestor(GA_ROOT): the top-level window under the point, 0 for none.
Hwnd root_window_from_point(Point point);

// GetTickCount64: milliseconds since the machine started.
std::uint64_t tick_count_ms();
// GetLastInputInfo: the 32-bit tick of the user's last keyboard or mouse input; none when the call fails.
std::optional<std::uint32_t> last_input_tick();

// ---- Hidden message windows and the calling thread's message queue ----
inline constexpr std::uint32_t kWmDestroy = 0x0002, kWmClose = 0x0010, kWmQuit = 0x0012,
                               kWmClipboardUpdate = 0x031D;

struct WindowMessage {
  Hwnd hwnd = 0;
  std::uint32_t message = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
};
using WindowProc = std::intptr_t (*)(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t);

// GetModuleHandleW(nullptr); the error is the system's message.
std::expected<std::uintptr_t, std::string> module_handle();
// RegisterClassExW: false when it fails (a class of that name may exist already).
bool register_window_class(std::string_view class_name, WindowProc proc);
// CreateWindowExW of a never-shown window of that class, owned by the calling thread.
std::expected<Hwnd, std::string> create_message_window(std::string_view class_name);
// DestroyWindow: the procedure gets WM_DESTROY (on the calling thread).
bool destroy_message_window(Hwnd hwnd);
// GetMessageW for every window of the calling thread: > 0 a message, 0 for WM_QUIT, -1 on error.
int get_message(WindowMessage& out);
std::intptr_t dispatch_message(const WindowMessage& message);
void post_quit_message(int code);
// Raw keyboard input (RegisterRawInputDevices for usage page 1, usage 6, RIDEV_INPUTSINK): the window
// gets WM_INPUT for every keyboard event even while it is not in the foreground. The error is the
// system's message.
inline constexpr std::uint32_t kWmInput = 0x00FF, kRidevInputSink = 0x00000100, kRimTypeKeyboard = 1;
std::expected<void, std::string> register_raw_keyboard_input(Hwnd target, std::uint32_t flags);
// GetRawInputData(RID_HEADER) of a WM_INPUT's lParam: the header's device type; none when the call does
// not give the whole 24-byte header.
std::optional<std::uint32_t> raw_input_type(std::intptr_t lparam);
// PostThreadMessageW: a message without a window; false when the thread has no message queue yet.
inline constexpr std::uint32_t kWmApp = 0x8000;
bool post_thread_message(std::uint32_t thread_id, std::uint32_t message, std::uintptr_t wparam = 0,
                         std::intptr_t lparam = 0);
// PostMessageW to a window's thread queue; false for an unknown window.
bool post_message(Hwnd hwnd, std::uint32_t message, std::uintptr_t wparam = 0, std::intptr_t lparam = 0);
// DefWindowProcW: WM_CLOSE destroys the window; everything else gives 0.
std::intptr_t def_window_proc(Hwnd hwnd, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

}  // namespace vexlo::platform
