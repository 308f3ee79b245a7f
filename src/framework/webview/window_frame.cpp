/*
 * Computes where the page lies inside an undecorated window and what each point around it resizes.
 * The page rectangle is the base: the client area equals it unless the window paints its own
 * bands, and hit testing treats what is left of the window as band or overhang. Everything works
 * on values passed in, with no stored state.
 */
#include "framework/webview/window_frame.hpp"

#include <algorithm>

namespace vexlo::fw::webview {
namespace {

bool has_band(const FrameState& state) { return state.resizable && !state.maximized; }

// Right and bottom edges are exclusive, so a point on the border of two adjoining rectangles
// belongs to one only.
bool contains(const platform::Rect& r, platform::Point p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

platform::Rect client_rect(const platform::Rect& window, const FrameState& state) {
  if (state.bands_in_client && has_band(state)) return window;
  return page_rect(window, state);
}

platform::Rect page_rect(const platform::Rect& window, const FrameState& state) {
  platform::Rect client = window;
  // Intersects with the work area: a window spanning -8 to 1928 over a work area of 0 to 1920 gets
  // 0 to 1920. Maximized without a work area, the page keeps the whole window.
  if (state.maximized && state.work_area) {
    client.left = std::max(client.left, state.work_area->left);
    client.top = std::max(client.top, state.work_area->top);
    client.right = std::min(client.right, state.work_area->right);
    client.bottom = std::min(client.bottom, state.work_area->bottom);
  } else if (has_band(state)) {
    client.left += state.band.x;
    client.right -= state.band.x;
    client.bottom -= state.band.y;
  }
  // A rectangle smaller than the bands (a minimized window's) leaves an empty client, never a negative one.
  client.right = std::max(client.right, client.left);
  client.bottom = std::max(client.bottom, client.top);
  return client;
}

FrameHit frame_hit(const platform::Rect& window, platform::Point point, const FrameState& state) {
  if (!contains(window, point)) return FrameHit::Outside;
  if (contains(page_rect(window, state), point)) return FrameHit::Client;
  if (!has_band(state)) return FrameHit::Outside;
  const bool left = point.x < window.left + state.band.x;
  const bool right = !left && point.x >= window.right - state.band.x;
  const bool bottom = point.y >= window.bottom - state.band.y;
  const bool top = !bottom && point.y < window.top + state.band.y;
  if (bottom) return left ? FrameHit::BottomLeft : right ? FrameHit::BottomRight : FrameHit::Bottom;
  // The page reaches the top edge, so a point here that missed it lies in a side band; no plain
  // top hit exists.
  if (top) return left ? FrameHit::TopLeft : FrameHit::TopRight;
  return left ? FrameHit::Left : FrameHit::Right;
}

MaximizedPlacement maximized_placement(const platform::Rect& monitor, const platform::Rect& work,
                                       const platform::Rect& primary) {
  platform::Point size{work.width(), work.height()};
  // Both dimensions must cover the primary: a 1080x1920 work area beside a 1920x1080 primary keeps
  // its size.
  if (size.x >= primary.width() && size.y >= primary.height()) {
    size.x -= monitor.width() - primary.width();
    size.y -= monitor.height() - primary.height();
  }
  return {{work.left - monitor.left, work.top - monitor.top}, size};
}

// Inverse of the band step in page_rect: with bands of 8, an 800x600 page needs 816x608.
platform::Point window_size_for_client(platform::Point client, const FrameState& state) {
  if (!state.resizable) return client;
  return {client.x + 2 * state.band.x, client.y + state.band.y};
}

}  // namespace vexlo::fw::webview
