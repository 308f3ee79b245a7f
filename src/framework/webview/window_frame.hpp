#pragma once
// The frame of an undecorated window on the Windows host, as plain geometry: the system draws no caption
// or border, the page fills the window but for an invisible resize band that a resizable window keeps on
// its left, right and bottom edges (never on top, where Windows 10 would draw its frame as a white strip).
// The bands are the system's frame, or, where the desktop draws no frame around the window (no shadow),
// part of the client area that the window paints itself: whatever it does not paint shows through.
#include <optional>

#include "platform/windows.hpp"

namespace vexlo::fw::webview {

struct FrameState {
  bool resizable = true;
  bool maximized = false;
  platform::Point band;  // width of the resize band across the left/right edges (x) and the bottom (y)
  // A maximized window overhangs its monitor by the system's frame: its client keeps to the work area.
  std::optional<platform::Rect> work_area;
  bool bands_in_client = false;  // the window paints its bands itself
};

// The client area for a proposed window rectangle.
platform::Rect client_rect(const platform::Rect& window, const FrameState& state);
// What the page covers: the client area less the bands in it.
platform::Rect page_rect(const platform::Rect& window, const FrameState& state);

enum class FrameHit { Outside, Client, Left, Right, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

// What a point (screen coordinates) of the window is: the page, or the edge or corner it resizes. The
// upper end of each side band, one band high, resizes from the top corner. A point outside the client
// that is no resize band (the overhang of a maximized window) is no part of the window.
FrameHit frame_hit(const platform::Rect& window, platform::Point point, const FrameState& state);

// Where a maximized window goes (WM_GETMINMAXINFO): the work area of its monitor, the position relative
// to the monitor's corner. Without it a window with no caption covers the taskbar. The size is given as
// on the primary monitor: Windows adds the difference between the window's monitor and the primary to a
// size that covers the primary (and takes a smaller one as it is), so that a work area at least as large
// as the primary is given less that difference; the window never grows past its work area. No size
// reaches a work area that is larger than the primary but smaller by more than that difference (a larger
// monitor with a taskbar): the window's rectangle is set to the work area when it is placed
// (WM_WINDOWPOSCHANGING), this only brings Windows' own proposal close to it.
struct MaximizedPlacement {
  platform::Point position;
  platform::Point size;
};
MaximizedPlacement maximized_placement(const platform::Rect& monitor, const platform::Rect& work,
                                       const platform::Rect& primary);

// The outer size that gives the page this size (a non-maximized window).
platform::Point window_size_for_client(platform::Point client, const FrameState& state);

}  // namespace vexlo::fw::webview
