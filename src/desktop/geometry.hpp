#pragma once
// Placement arithmetic of the panel and its side windows, free of any window or monitor call:
// physical pixels, 32-bit signed, a window's position is the top-left corner of its outer frame.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/window_types.hpp"

namespace vexlo {

// A monitor's work area (the monitor less the taskbar).
struct WorkArea {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const WorkArea&) const = default;
};

// Used whenever the monitor information cannot be read.
inline constexpr WorkArea kFallbackWorkArea{0, 0, 1920, 1080};
// The panel's outer size when it cannot be read.
inline constexpr std::int32_t kDefaultPanelWidth = 420;
inline constexpr std::int32_t kDefaultPanelHeight = 640;
// Gap between the panel and a side window, and between side windows.
inline constexpr std::int32_t kDockGap = 8;

// An outer window rectangle.
struct WinRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const WinRect&) const = default;
};

using WorkAreaAt = std::function<WorkArea(std::int32_t x, std::int32_t y)>;

// Each starts strictly before the other ends on both axes (touching edges do not overlap).
bool rects_overlap(const WinRect& a, const WinRect& b);

// Moves (x, y) so that a w × h window lies inside the work area; a window larger than the area sits at
// its left or top edge.
PanelPosition clamp_into_work_area(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, const WorkArea& wa);

// Centred in the work area, or at its top-left corner when the window is larger.
PanelPosition centre_in_work_area(const WorkArea& wa, std::int32_t w, std::int32_t h);

// Where a hidden panel of size w × h opens: summon_position "center" (work area under the cursor),
// "remember" with a stored position, else at the cursor (bottom-left corner there with cursor_anchor
// "bottomLeft"); always clamped into the work area of the chosen point.
struct PanelPlacement {
  std::string summon_position;
  std::string cursor_anchor;
  PanelPosition cursor;
  std::int32_t width = kDefaultPanelWidth;
  std::int32_t height = kDefaultPanelHeight;
  std::optional<PanelPosition> stored;
};
PanelPosition place_panel(const PanelPlacement& placement, const WorkAreaAt& work_area_at);

// The position that brings a window fully into the work area of the monitor nearest its centre; none
// when it already lies inside.
std::optional<PanelPosition> on_screen_position(const WinRect& window, const WorkAreaAt& work_area_at);

// Beside the panel `panel` inside `wa` for a side window of w × h: right of it, then left, stepping past
// the other side windows (`obstacles`); then above or below; at last the roomier edge at the panel's
// clamped top, where it may cover the panel.
PanelPosition dock_beside_panel(const WinRect& panel, const WorkArea& wa, std::int32_t w, std::int32_t h,
                                const std::vector<WinRect>& obstacles);

// What a visible side window does when the panel moved by (dx, dy).
struct FollowDecision {
  enum Kind { Stay, Move, Redock } kind = Stay;
  PanelPosition position;  // Move: where to
};
FollowDecision follow_panel_move(const WinRect& side, std::int32_t dx, std::int32_t dy,
                                 const std::optional<WorkArea>& panel_work_area, const std::optional<WinRect>& panel,
                                 const WorkAreaAt& work_area_at);

}  // namespace vexlo
