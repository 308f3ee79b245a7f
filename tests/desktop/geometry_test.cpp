/*
 * Checks the arithmetic that places the panel, centres other windows, docks a window beside the
 * panel and keeps it there when the panel moves. No real window or monitor is involved: the code
 * asks a function for the work area at a point, and the tests pass in fixed ones. Positions and
 * sizes are in pixels, and rectangles and work areas are given as x, y, width, height. Most checks
 * are tables whose case names appear when one fails.
 */
#include "desktop/geometry.hpp"

#include <gtest/gtest.h>

namespace vexlo {
namespace {

// Two monitors side by side: the primary with a 40-px taskbar, a second one to its right.
WorkArea two_monitors(std::int32_t x, std::int32_t) {
  // Only x decides, so points left of or above the screens fall to the primary. The second area
  // runs from 1920 to 1920 + 1280 = 3200.
  if (x >= 1920) return {1920, 0, 1280, 1024};
  return {0, 0, 1920, 1040};
}
WorkArea fallback(std::int32_t, std::int32_t) { return kFallbackWorkArea; }

// One call of place_panel and its result; the panel size is the same for all cases and is set in
// the loop. An empty stored means that no position was remembered.
struct PlacementCase {
  const char* name;
  std::string summon;
  std::string anchor;
  PanelPosition cursor;
  std::optional<PanelPosition> stored;
  PanelPosition expected;
};

TEST(PanelPlacement, EverySummonPositionAndAnchorNearEveryEdge) {
  // With a 420 × 640 panel the largest position on the primary is 1920 - 420 = 1500 and 1040 - 640
  // = 400, on the second monitor 3200 - 420 = 2780 and 1024 - 640 = 384. With bottomLeft the
  // height is taken off first: 900 - 640 = 260. A remembered position ignores the anchor, and its
  // own monitor counts, not the cursor's.
  const PlacementCase cases[] = {
      {"cursor top-left, middle", "cursor", "topLeft", {500, 300}, {}, {500, 300}},
      {"cursor near right edge", "cursor", "topLeft", {1800, 300}, {}, {1500, 300}},
      {"cursor near bottom edge", "cursor", "topLeft", {500, 1000}, {}, {500, 400}},
      {"cursor near left and top", "cursor", "topLeft", {-5, -20}, {}, {0, 0}},
      {"bottomLeft puts the bottom-left corner at the cursor", "cursor", "bottomLeft", {500, 900}, {}, {500, 260}},
      {"bottomLeft 100 px below the top clamps to the top", "cursor", "bottomLeft", {500, 100}, {}, {500, 0}},
      {"bottomLeft near the bottom-right corner", "cursor", "bottomLeft", {1919, 1039}, {}, {1500, 399}},
      {"unknown value places at the cursor", "elsewhere", "sideways", {700, 200}, {}, {700, 200}},
      {"cursor on the second monitor", "cursor", "topLeft", {3100, 1000}, {}, {2780, 384}},
      {"center uses the monitor under the cursor", "center", "topLeft", {2500, 10}, {}, {2350, 192}},
      {"center on the primary", "center", "bottomLeft", {10, 10}, {}, {750, 200}},
      {"remember without a stored position is cursor", "remember", "bottomLeft", {500, 900}, {}, {500, 260}},
      {"remember with a stored position", "remember", "bottomLeft", {10, 10}, PanelPosition{1000, 100}, {1000, 100}},
      {"remembered position off screen is pulled in", "remember", "topLeft", {10, 10}, PanelPosition{1900, 900},
       {1500, 400}},
      {"remembered position on the second monitor", "remember", "topLeft", {10, 10}, PanelPosition{3000, 700},
       {2780, 384}},
  };
  for (const auto& c : cases) {
    PanelPlacement p{c.summon, c.anchor, c.cursor, 420, 640, c.stored};
    EXPECT_EQ(place_panel(p, two_monitors), c.expected) << c.name;
  }
}

TEST(PanelPlacement, FallbackAreaAndPanelsLargerThanTheWorkArea) {
  // Monitor information unreadable: 0, 0, 1920 × 1080.
  PanelPlacement p{"cursor", "topLeft", {1900, 1070}, 420, 640, {}};
  // The full height of 1080 applies here: 1080 - 640 = 440.
  EXPECT_EQ(place_panel(p, fallback), (PanelPosition{1500, 440}));
  // Wider and higher than the work area: left and top edges.
  PanelPlacement big{"center", "topLeft", {100, 100}, 2500, 1200, {}};
  EXPECT_EQ(place_panel(big, two_monitors), (PanelPosition{0, 0}));
}

TEST(UtilityPlacement, CentredOrTopLeftWhenLarger) {
  EXPECT_EQ(centre_in_work_area({0, 0, 1920, 1040}, 540, 700), (PanelPosition{690, 170}));
  // Each axis is handled on its own: 1300 is wider than 1280, so x is the left edge, while y is
  // still centred at (1024 - 700) / 2 = 162.
  EXPECT_EQ(centre_in_work_area({1920, 0, 1280, 1024}, 1300, 700), (PanelPosition{1920, 162}));
  EXPECT_EQ(centre_in_work_area({0, 0, 1920, 1040}, 4000, 4000), (PanelPosition{0, 0}));
  // Keeping on screen goes by the monitor under the window's centre, and leaves a window inside alone.
  EXPECT_EQ(on_screen_position({1700, 900, 540, 700}, two_monitors), (PanelPosition{1920, 324}));
  // No value means that no move is needed. The window before this one has its centre at 1970,
  // 1250, so it goes to the second monitor: x rises to 1920 and y drops to 1024 - 700 = 324.
  EXPECT_EQ(on_screen_position({100, 200, 540, 700}, two_monitors), std::nullopt);
}

// The size w, h is that of the window to dock; obstacles are other windows it must not cover.
struct DockCase {
  const char* name;
  WinRect panel;
  WorkArea wa;
  std::int32_t w, h;
  std::vector<WinRect> obstacles;
  PanelPosition expected;
};

TEST(Docking, SidesInOrderWithGapsAndObstacles) {
  const WorkArea primary{0, 0, 1920, 1040};
  const WorkArea second{1920, 0, 1280, 1024};
  // The gap is 8: right of the panel is 100 + 420 + 8 = 528, left of it 1400 - 8 - 520 = 872. An
  // obstacle moves the place beyond itself with the same gap, 528 + 480 + 8 = 1016. Above and
  // below come after both sides. If nothing fits, the window goes to the edge with more room and
  // may cover the panel: 900 - 520 = 380.
  const DockCase cases[] = {
      {"right of the panel", {100, 100, 420, 640}, primary, 520, 640, {}, {528, 100}},
      {"panel near the right edge: left", {1400, 100, 420, 640}, primary, 520, 640, {}, {872, 100}},
      {"right of a visible preview when it fits", {100, 100, 420, 640}, primary, 520, 640, {{528, 100, 480, 360}},
       {1016, 100}},
      {"preview in the way and no room beyond it: left", {700, 100, 420, 640}, primary, 520, 640,
       {{1128, 100, 480, 360}}, {172, 100}},
      {"preview on the left too: left of it", {1000, 100, 420, 640}, primary, 400, 300,
       {{1428, 100, 480, 360}, {592, 100, 400, 300}}, {184, 100}},
      {"touching edges do not count as overlap", {100, 100, 420, 640}, primary, 520, 640, {{528, 740, 480, 300}},
       {528, 100}},
      {"narrow work area: above", {200, 500, 420, 400}, {0, 0, 900, 1040}, 520, 300, {}, {200, 192}},
      {"narrow work area, no room above: below", {200, 100, 420, 400}, {0, 0, 900, 1040}, 520, 300, {}, {200, 508}},
      {"nothing fits: roomier edge, right on a tie or more room right", {100, 100, 420, 900}, {0, 0, 900, 1040}, 520,
       600, {}, {380, 100}},
      {"nothing fits: left edge when more room left", {400, 100, 420, 900}, {0, 0, 900, 1040}, 520, 600, {},
       {0, 100}},
      {"top clamped so the window stays inside", {100, 900, 420, 140}, primary, 520, 640, {}, {528, 400}},
      {"on the second monitor", {2000, 50, 420, 640}, second, 520, 640, {}, {2428, 50}},
      {"second monitor, panel at its right edge", {2780, 50, 420, 640}, second, 520, 640, {}, {2252, 50}},
  };
  for (const auto& c : cases) EXPECT_EQ(dock_beside_panel(c.panel, c.wa, c.w, c.h, c.obstacles), c.expected) << c.name;
}

TEST(Docking, FollowingAMovedPanel) {
  const std::optional<WorkArea> primary = WorkArea{0, 0, 1920, 1040};
  const WinRect side{528, 100, 520, 640};
  // Moved with the panel, on the same monitor and clear of it.
  auto moved = follow_panel_move(side, 50, 20, primary, WinRect{150, 120, 420, 640}, two_monitors);
  // The kind is checked before the position, which only has a meaning for a move.
  EXPECT_EQ(moved.kind, FollowDecision::Move);
  EXPECT_EQ(moved.position, (PanelPosition{578, 120}));
  // The move would take it onto the second monitor: placed anew.
  EXPECT_EQ(follow_panel_move(side, 1200, 0, primary, WinRect{1300, 100, 420, 640}, two_monitors).kind,
            FollowDecision::Redock);
  // Clamped at the screen edge it would cover the panel: placed anew.
  auto primary_only = [](std::int32_t, std::int32_t) { return WorkArea{0, 0, 1920, 1040}; };
  // The move leads to 1800, which is clamped to 1920 - 520 = 1400 and so lies over the panel at
  // 1450. A single monitor is used because with two the window would count as having changed
  // monitors.
  EXPECT_EQ(follow_panel_move({1400, 100, 520, 640}, 400, 0, primary, WinRect{1450, 100, 420, 640}, primary_only).kind,
            FollowDecision::Redock);
  // Already at the clamped place: stays.
  EXPECT_EQ(follow_panel_move({1400, 100, 520, 640}, 0, -300, primary, std::nullopt, two_monitors).kind,
            FollowDecision::Move);
  // Here y is 0 already and -300 is clamped back to 0, so nothing changes. In the call before, y
  // went from 100 to 0, which is still a move.
  EXPECT_EQ(follow_panel_move({1400, 0, 520, 640}, 0, -300, primary, std::nullopt, two_monitors).kind,
            FollowDecision::Stay);
}

}  // namespace
}  // namespace vexlo
