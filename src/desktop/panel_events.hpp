#pragma once
// The main panel's window events (blur hide, close request, docking follow-up), placing the notes and
// preview windows beside the panel, the preview window's events, and ending the program.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/geometry.hpp"
#include "framework/app.hpp"

namespace vexlo {

// Side-window labels, in the order both are always processed.
inline constexpr const char* kSideWindowLabels[] = {"preview", "notes"};
// Moves and resizes of the preview this soon after a panel move are the follow-up's own.
inline constexpr std::int64_t kPreviewRedockQuietMs = 249;

void handle_main_window_event(const fw::AppHandle& app, const fw::WindowEvent& event);
// After a loss of focus: waits 300 ms and until 900 ms after `shown_at`, then hides the panel unless
// it is gone, hidden, focused again, or another window of ours took the focus.
void blur_hide_after_cooling(const fw::AppHandle& app, std::int64_t shown_at);
// Remembers main's outer position as the reference for the next move.
void record_main_position(const fw::AppHandle& app);
// Puts the side window beside the panel; false when a window or measurement is missing.
bool place_side_window(const fw::AppHandle& app, const std::string& label);
std::optional<WinRect> visible_window_rect(const fw::AppHandle& app, const std::string& label);
std::vector<WinRect> collect_visible_rects(const fw::AppHandle& app, const std::vector<std::string>& labels);
void handle_preview_window_event(const fw::AppHandle& app, const fw::WindowEvent& event);
// Ends the program with `code` through the event loop, or at once when the loop is gone.
void exit_app(const fw::AppHandle& app, int code);

// Tests: forget the recorded panel position and move time.
void reset_panel_tracking_for_tests();

}  // namespace vexlo
