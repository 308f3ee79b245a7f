/*
 * Computes window positions from plain rectangles; monitors come in only through the work_area_at
 * callback, so the results depend on the arguments alone. Sums are widened to 64 bits before they
 * are compared or clamped, since a 32-bit coordinate plus a size could overflow. Opening, docking
 * and following all end in the same clamping, which favours the left and top edges when a window
 * does not fit.
 */
#include "desktop/geometry.hpp"

#include <algorithm>

namespace vexlo {
namespace {

std::int32_t clamp_axis(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  // Raising hi to at least lo gives an inverted range a defined result, lo.
  return static_cast<std::int32_t>(std::min(std::max(v, lo), std::max(lo, hi)));
}

std::optional<WinRect> first_overlap(const WinRect& r, const std::vector<WinRect>& obstacles) {
  for (const auto& o : obstacles)
    if (rects_overlap(r, o)) return o;
  return std::nullopt;
}

}  // namespace

bool rects_overlap(const WinRect& a, const WinRect& b) {
  auto a_right = std::int64_t{a.x} + a.width, b_right = std::int64_t{b.x} + b.width;
  auto a_bottom = std::int64_t{a.y} + a.height, b_bottom = std::int64_t{b.y} + b.height;
  // Strict comparisons let edges touch: with a at x 0, width 100, and b at x 100, the test 100 <
  // 100 fails, so they do not overlap.
  return a.x < b_right && b.x < a_right && a.y < b_bottom && b.y < a_bottom;
}

PanelPosition clamp_into_work_area(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, const WorkArea& wa) {
  // The last x at which the window still fits: 1920 wide with a 420 window gives 1500, so x 1800
  // becomes 1500. A 2000 window is counted as 1920, which leaves 0, the left edge.
  std::int64_t max_x = std::int64_t{wa.left} + wa.width - std::min(w, wa.width);
  std::int64_t max_y = std::int64_t{wa.top} + wa.height - std::min(h, wa.height);
  return {clamp_axis(x, wa.left, max_x), clamp_axis(y, wa.top, max_y)};
}

PanelPosition centre_in_work_area(const WorkArea& wa, std::int32_t w, std::int32_t h) {
  return {static_cast<std::int32_t>(wa.left + (std::int64_t{wa.width} - std::min(wa.width, w)) / 2),
          static_cast<std::int32_t>(wa.top + (std::int64_t{wa.height} - std::min(wa.height, h)) / 2)};
}

PanelPosition place_panel(const PanelPlacement& p, const WorkAreaAt& work_area_at) {
  std::int64_t x, y;
  WorkArea wa;
  if (p.summon_position == "center") {
    wa = work_area_at(p.cursor.x, p.cursor.y);
    // May come out left of the area for an oversized panel: 2000 in 1920 gives -40, which the
    // final clamp turns into 0.
    x = wa.left + (std::int64_t{wa.width} - p.width) / 2;
    y = wa.top + (std::int64_t{wa.height} - p.height) / 2;
  } else if (p.summon_position == "remember" && p.stored) {
    x = p.stored->x;
    y = p.stored->y;
    wa = work_area_at(p.stored->x, p.stored->y);
  } else {
    x = p.cursor.x;
    y = p.cursor.y;
    wa = work_area_at(p.cursor.x, p.cursor.y);
    // The work area is still the cursor's, not that of the shifted corner. With a height of 640, a
    // cursor at y 900 gives 260, while y 300 gives -340 and is clamped to the top.
    if (p.cursor_anchor == "bottomLeft") y -= p.height;
  }
  std::int64_t max_x = std::int64_t{wa.left} + wa.width - std::min(p.width, wa.width);
  std::int64_t max_y = std::int64_t{wa.top} + wa.height - std::min(p.height, wa.height);
  return {clamp_axis(x, wa.left, max_x), clamp_axis(y, wa.top, max_y)};
}

std::optional<PanelPosition> on_screen_position(const WinRect& r, const WorkAreaAt& work_area_at) {
  auto wa = work_area_at(static_cast<std::int32_t>(r.x + std::int64_t{r.width} / 2),
                         static_cast<std::int32_t>(r.y + std::int64_t{r.height} / 2));
  auto clamped = clamp_into_work_area(r.x, r.y, r.width, r.height, wa);
  // An oversized window already at the area's top-left corner also counts as in place.
  if (clamped.x == r.x && clamped.y == r.y) return std::nullopt;
  return clamped;
}

PanelPosition dock_beside_panel(const WinRect& m, const WorkArea& wa, std::int32_t w, std::int32_t h,
                                const std::vector<WinRect>& obstacles) {
  // Sizes are cut to the work area for the search only; the caller gets a position, not the
  // reduced size.
  const std::int32_t W = std::min(w, wa.width), H = std::min(h, wa.height);
  const std::int64_t R = std::int64_t{wa.left} + wa.width, B = std::int64_t{wa.top} + wa.height;
  const std::int32_t y0 = clamp_axis(m.y, wa.top, B - H);

  // Right of the panel, stepping right past side windows in the way.
  std::int64_t x = std::int64_t{m.x} + m.width + kDockGap;
  // Each step lands beyond the obstacle it hit, so x keeps growing and the loop ends. In a 1920
  // area, with the panel at 700, 420 wide, a 500 window tries 1128; an obstacle there, 300 wide,
  // moves it to 1436, which no longer fits, and the left side is tried from 192.
  while (x + W <= R) {
    auto in_way = first_overlap({static_cast<std::int32_t>(x), y0, W, H}, obstacles);
    if (!in_way) return {static_cast<std::int32_t>(x), y0};
    x = std::int64_t{in_way->x} + in_way->width + kDockGap;
  }
  // Left of the panel, stepping left.
  x = std::int64_t{m.x} - kDockGap - W;
  while (x >= wa.left) {
    auto in_way = first_overlap({static_cast<std::int32_t>(x), y0, W, H}, obstacles);
    if (!in_way) return {static_cast<std::int32_t>(x), y0};
    x = std::int64_t{in_way->x} - kDockGap - W;
  }
  // Above, then below.
  const std::int32_t x1 = clamp_axis(m.x, wa.left, R - W);
  for (std::int64_t y : {std::int64_t{m.y} - H - kDockGap, std::int64_t{m.y} + m.height + kDockGap}) {
    // Unlike the sideways search there is no stepping here: one obstacle rules out the whole side.
    if (y < wa.top || y + H > B) continue;
    if (!first_overlap({x1, static_cast<std::int32_t>(y), W, H}, obstacles)) return {x1, static_cast<std::int32_t>(y)};
  }
  // The roomier side's edge of the work area.
  std::int64_t space_right = R - (std::int64_t{m.x} + m.width) - kDockGap;
  std::int64_t space_left = (std::int64_t{m.x} - kDockGap) - wa.left;
  // A tie goes to the right edge. Obstacles are ignored from here on, so a position is always
  // returned.
  if (space_right < space_left) return {wa.left, y0};
  return {static_cast<std::int32_t>(std::max<std::int64_t>(wa.left, R - W)), y0};
}

FollowDecision follow_panel_move(const WinRect& side, std::int32_t dx, std::int32_t dy,
                                 const std::optional<WorkArea>& panel_work_area, const std::optional<WinRect>& panel,
                                 const WorkAreaAt& work_area_at) {
  auto nx = static_cast<std::int32_t>(std::int64_t{side.x} + dx);
  auto ny = static_cast<std::int32_t>(std::int64_t{side.y} + dy);
  auto wa = work_area_at(static_cast<std::int32_t>(nx + std::int64_t{side.width} / 2),
                         static_cast<std::int32_t>(ny + std::int64_t{side.height} / 2));
  // Monitors are told apart by their work areas; without the panel's area this test is skipped.
  bool other_monitor = panel_work_area && !(wa == *panel_work_area);
  auto c = clamp_into_work_area(nx, ny, side.width, side.height, wa);
  bool over_panel = panel && rects_overlap({c.x, c.y, side.width, side.height}, *panel);
  // Redocking wins over moving. In a 1920 area, a 420 window at 1500 cannot follow a move of 50 to
  // the right and is held at 1500; if the panel's right edge went from 1492 to 1542 at the same
  // height, it now overlaps and the window is redocked.
  if (other_monitor || over_panel) return {FollowDecision::Redock, {}};
  if (c.x != side.x || c.y != side.y) return {FollowDecision::Move, c};
  return {FollowDecision::Stay, {}};
}

}  // namespace vexlo
