#pragma once
// The desktop as the window layer measures it: cursor, monitor work areas, outer rectangles, and
// moving a window without activating it.
#include <cstdint>
#include <optional>

#include "desktop/geometry.hpp"
#include "framework/app.hpp"
#include "platform/windows.hpp"

namespace vexlo {

// (0, 0) when the cursor position cannot be read.
PanelPosition get_cursor_position();
// The work area of the monitor nearest the point; kFallbackWorkArea when it cannot be read.
WorkArea work_area_at_point(std::int32_t x, std::int32_t y);
// The work area of the monitor nearest the window; none for a null handle or an unreadable monitor.
std::optional<WorkArea> monitor_work_area_of_window(platform::Hwnd hwnd);
// Outer position and size together; none when either cannot be read.
std::optional<WinRect> window_outer_rect(const fw::Window& window);
// Moves a window keeping its size and z-order, without activating it; failures are ignored.
void move_window_raw(platform::Hwnd hwnd, std::int32_t x, std::int32_t y);
// Moves a window fully inside the work area of the monitor nearest its centre when any part lies
// outside; nothing when its position or size cannot be read.
void keep_window_on_screen(const fw::Window& window);

}  // namespace vexlo
