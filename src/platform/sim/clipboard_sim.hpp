#pragma once
// Test control of the simulated clipboard: another program copying or holding it, and injected
// failures of the calls the program makes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexlo::sim {

using Json = nlohmann::json;

// The process id of "another program" in sim control.
inline constexpr std::uint32_t kOtherProgramPid = 4242;

// One format another program sets: a standard name ("CF_UNICODETEXT") or a registered one.
struct ForeignFormat {
  std::string name;
  std::vector<std::uint8_t> data;
};

// Another program empties the clipboard and sets these formats as one session (the sequence number
// moves once per empty and per format; listeners hear one update). Fails while the clipboard is open.
std::expected<void, std::string> other_program_copy(const std::vector<ForeignFormat>& formats);
std::expected<void, std::string> other_program_copy_text(const std::string& text);
std::expected<void, std::string> other_program_copy_files(const std::vector<std::string>& paths, bool cut);
std::expected<void, std::string> other_program_copy_png(const std::vector<std::uint8_t>& png);

// Another program acts (copies) right before the program next opens the clipboard with an owner
// window, as its writes do: the race of a copy landing between the program's look and its write.
void before_next_owned_open(std::function<void()> action);

// Another program keeps the clipboard open for that long of real time; none holds it until released.
// `window`: the window it opened the clipboard with (GetOpenClipboardWindow), 0 for none.
void hold_clipboard(std::optional<std::chrono::milliseconds> duration, std::uintptr_t window = 0);
void release_clipboard_hold();

// Failures of the program's calls: each counter is the number of next calls that fail (-1: all).
struct ClipboardFaults {
  int open = 0;
  int empty = 0;
  int set_data = 0;
  std::optional<std::uint32_t> set_data_format;  // only SetClipboardData of this format fails
  int register_format = 0;
  int module_handle = 0;
  int create_window = 0;
  int add_listener = 0;
};
void set_clipboard_faults(const ClipboardFaults& faults);

// The `clipboard` key of the machine state.
Json clipboard_state();
// Empties the clipboard without moving anything (sequence 1, nobody holds it, no faults).
void reset_clipboard();

// ---- Simulated keyboard (input_sim) ----

// The user presses a combination such as "Ctrl+2" (keys down in order, then up in reverse order).
std::expected<void, std::string> user_chord(const std::string& chord);
// One key event of the user.
void user_key(std::uint16_t vk, bool up);
// Whether the user's finger is on the key: the keys the user pressed and has not let go, whatever
// synthetic input did to their logical state (which is_key_down reports, as GetAsyncKeyState does).
bool user_holds(std::uint16_t vk);
// The user's mouse: the low-level mouse hooks see the message at (x, y), then the cursor stands there.
void user_mouse(std::uint32_t message, std::int32_t x, std::int32_t y);
// The next installs of low-level keyboard and mouse hooks fail (SetWindowsHookExW gives no handle).
void fail_next_hook_installs(int keyboard, int mouse);
// The system removes the low-level keyboard hook, as Windows does after a procedure answered too late:
// the procedures stay registered but hear nothing until the hook is reinstalled.
void remove_keyboard_hook_silently();
// The next SendInput accepts only this many events (none: no limit).
void limit_next_send_input(std::optional<std::uint32_t> accepted);
// The `input` and `pastes` keys of the machine state.
Json input_state();
Json pastes_state();
// Forgets synthetic input, pastes, held keys, the limit, the install faults and the mouse hooks.
void reset_input();

}  // namespace vexlo::sim
