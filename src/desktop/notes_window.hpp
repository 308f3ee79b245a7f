#pragma once
// The notes window: the panel's notes editor detached into a window of its own.
#include <expected>
#include <string>

#include "framework/app.hpp"

namespace vexlo {

// Detaches the notes editor into the notes window (after the panel saved its note), placed beside the
// panel, always-on-top by pin mode, focused. Errors: the flush handshake's text, or
// "创建便签窗口失败: " + the framework's error.
std::expected<void, std::string> open_notes_window(const fw::AppHandle& app);
// Hides a visible notes window; otherwise opens it on a thread of its own (on failure the panel opens
// on its notes tab).
void toggle_notes_window(const fw::AppHandle& app);
// A close request from the system only hides the notes window.
void handle_notes_window_event(const fw::AppHandle& app, const fw::WindowEvent& event);
// Saves the notes window's note, destroys it and gives the editor back to the panel's notes tab; on
// a failed save the window comes back and the handshake's text is returned.
std::expected<void, std::string> close_notes_window(const fw::AppHandle& app);

}  // namespace vexlo
