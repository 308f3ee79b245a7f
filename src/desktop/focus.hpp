#pragma once
// Which window had the foreground before ours took it, giving it back, and whether one of our windows
// holds the focus.
#include <array>
#include <string_view>

#include "framework/app.hpp"
#include "platform/windows.hpp"

namespace vexlo {

inline constexpr std::array<std::string_view, 5> kAppWindowLabels = {"main", "notes", "preview", "diagnostics",
                                                                     "passwords"};

// Records the foreground window in focus_target, unless there is none or it is our panel or preview.
void capture_focus_target(const fw::AppHandle& app);
// True for a null handle and for windows of this process.
bool is_own_process_window(platform::Hwnd hwnd);
// Brings the window to the foreground with the input queues attached; true when it is the foreground
// afterwards.
bool force_foreground_window(platform::Hwnd hwnd);
// True when the window still exists and still belongs to `pid` (a handle value can be reused).
bool window_still_owned_by(platform::Hwnd hwnd, std::uint32_t pid);
// Closes the password manager (remembering where it stood) and gives the foreground back to the window
// recorded when it opened, if that window still lives in its process.
void restore_focus_after_passwords(const fw::AppHandle& app);
// The password manager's event handler: a close request runs restore_focus_after_passwords instead.
void handle_passwords_window_event(const fw::AppHandle& app, const fw::WindowEvent& event);
// Stores the window's outer position under its label in window_positions.
void remember_window_position(const fw::AppHandle& app, const fw::Window& window);
// True when a window of this program holds the focus.
bool is_app_window_foreground(const fw::AppHandle& app);

}  // namespace vexlo
