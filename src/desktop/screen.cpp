/*
 * Turns platform answers about the cursor, monitors and windows into the program's geometry types,
 * and moves windows. Each query settles its own failure: the cursor becomes the origin, a point's
 * work area becomes the fallback area, and window queries give nothing so that callers can choose.
 * The point lookup also serves as a callback for the placement calculations.
 */
#include "desktop/screen.hpp"

namespace vexlo {
namespace {

std::optional<WorkArea> work_area_of_monitor(platform::Hmonitor monitor) {
  // Both 0 and -1 are taken as no monitor, so neither is passed on to the query.
  if (monitor == 0 || monitor == static_cast<platform::Hmonitor>(-1)) return std::nullopt;
  platform::Rect work;
  if (!platform::get_monitor_info(monitor, platform::kMonitorInfoSize, nullptr, &work)) return std::nullopt;
  return WorkArea{work.left, work.top, work.width(), work.height()};
}

}  // namespace

PanelPosition get_cursor_position() {
  platform::Point p;
  if (!platform::get_cursor_pos(&p)) return {0, 0};
  return {p.x, p.y};
}

WorkArea work_area_at_point(std::int32_t x, std::int32_t y) {
  auto monitor = platform::monitor_from_point({x, y}, platform::kMonitorDefaultToNearest);
  return work_area_of_monitor(monitor).value_or(kFallbackWorkArea);
}

std::optional<WorkArea> monitor_work_area_of_window(platform::Hwnd hwnd) {
  if (hwnd == 0) return std::nullopt;
  return work_area_of_monitor(platform::monitor_from_window(hwnd, platform::kMonitorDefaultToNearest));
}

std::optional<WinRect> window_outer_rect(const fw::Window& window) {
  auto position = window.outer_position();
  auto size = window.outer_size();
  if (!position || !size) return std::nullopt;
  return WinRect{position->x, position->y, static_cast<std::int32_t>(size->width),
                 static_cast<std::int32_t>(size->height)};
}

// The flags make the call ignore the zero size and the zero window order. Not activating keeps the
// focus where it is, so docking a side window does not take it from the panel.
void move_window_raw(platform::Hwnd hwnd, std::int32_t x, std::int32_t y) {
  (void)platform::set_window_pos(hwnd, 0, x, y, 0, 0,
                                 platform::kSwpNoSize | platform::kSwpNoZOrder | platform::kSwpNoActivate);
}

void keep_window_on_screen(const fw::Window& window) {
  auto rect = window_outer_rect(window);
  if (!rect) return;
  // The window is moved only when the calculation returns a position; otherwise it stays where it
  // is.
  if (auto target = on_screen_position(*rect, work_area_at_point)) (void)window.set_position({target->x, target->y});
}

}  // namespace vexlo
