// The frame of an undecorated window: which part of the window is the page's, and what each point of it
// does, for resizable, fixed and maximized windows.
#include "framework/webview/window_frame.hpp"

#include <gtest/gtest.h>

namespace vexlo::fw::webview {
namespace {

using platform::Point;
using platform::Rect;

const Rect kWindow{100, 50, 620, 690};  // 520 × 640
const FrameState kResizable{true, false, {8, 8}, std::nullopt};
const FrameState kFixed{false, false, {8, 8}, std::nullopt};
// Maximized on a 1920 × 1040 work area, overhanging it by the system's frame.
const FrameState kMaximized{true, true, {8, 8}, Rect{0, 0, 1920, 1040}};

TEST(WindowFrame, TheClientLeavesTheResizeBandOnlyWhereAWindowCanBeResized) {
  struct Case {
    const char* name;
    Rect window;
    FrameState state;
    Rect client;
  };
  const Case cases[] = {
      {"resizable: sides and bottom, never the top", kWindow, kResizable, {108, 50, 612, 682}},
      {"fixed size: all of it", kWindow, kFixed, kWindow},
      {"maximized: what lies on the work area", {-8, -8, 1928, 1048}, kMaximized, {0, 0, 1920, 1040}},
      {"smaller than its bands (minimized): empty", {-32000, -32000, -31990, -31995}, kResizable,
       {-31992, -32000, -31992, -32000}},
  };
  for (const auto& c : cases) EXPECT_EQ(client_rect(c.window, c.state), c.client) << c.name;
}

TEST(WindowFrame, APointResizesFromTheBandItLiesInAndIsThePageElsewhere) {
  struct Case {
    Point point;
    FrameState state;
    FrameHit hit;
  };
  const Case cases[] = {
      {{360, 300}, kResizable, FrameHit::Client},
      {{360, 50}, kResizable, FrameHit::Client},  // the top edge belongs to the page
      {{100, 300}, kResizable, FrameHit::Left},
      {{107, 300}, kResizable, FrameHit::Left},
      {{108, 300}, kResizable, FrameHit::Client},
      {{619, 300}, kResizable, FrameHit::Right},
      {{360, 689}, kResizable, FrameHit::Bottom},
      {{360, 681}, kResizable, FrameHit::Client},
      {{101, 688}, kResizable, FrameHit::BottomLeft},
      {{615, 685}, kResizable, FrameHit::BottomRight},
      {{103, 52}, kResizable, FrameHit::TopLeft},
      {{617, 57}, kResizable, FrameHit::TopRight},
      {{617, 58}, kResizable, FrameHit::Right},
      {{620, 300}, kResizable, FrameHit::Outside},
      {{100, 300}, kFixed, FrameHit::Client},
      {{360, 689}, kFixed, FrameHit::Client},
      {{100, 300}, kMaximized, FrameHit::Client},
  };
  for (const auto& c : cases)
    EXPECT_EQ(frame_hit(kWindow, c.point, c.state), c.hit) << c.point.x << "," << c.point.y;

  // A maximized window that overhangs its work area: the overhang is no band and no part of the window
  // (clicks there reach what lies below, the taskbar).
  const Rect overhanging{-8, -8, 1928, 1048};
  EXPECT_EQ(frame_hit(overhanging, {-4, 300}, kMaximized), FrameHit::Outside);
  EXPECT_EQ(frame_hit(overhanging, {960, 1044}, kMaximized), FrameHit::Outside);
  EXPECT_EQ(frame_hit(overhanging, {960, 1039}, kMaximized), FrameHit::Client);
}

// Maximized by snapping or Win+Up, a window without a caption fills the work area of its monitor, not the
// monitor: the taskbar stays in view.
TEST(WindowFrame, AMaximizedUndecoratedWindowLiesInsideTheWorkArea) {
  struct Case {
    const char* name;
    Rect monitor;
    Rect work;
  };
  const Case cases[] = {
      {"taskbar at the bottom", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
      {"taskbar on the left of a second monitor", {1920, -200, 4480, 1240}, {1980, -200, 4480, 1240}},
      {"taskbar at the top of a monitor left of the primary", {-1280, 0, 0, 1024}, {-1280, 40, 0, 1024}},
  };
  for (const auto& c : cases) {
    const auto placed = maximized_placement(c.monitor, c.work);
    const Rect window{c.monitor.left + placed.position.x, c.monitor.top + placed.position.y,
                      c.monitor.left + placed.position.x + placed.size.x, c.monitor.top + placed.position.y + placed.size.y};
    EXPECT_EQ(window, c.work) << c.name;
    EXPECT_EQ(client_rect(window, FrameState{true, true, {8, 8}, c.work}), c.work) << c.name;
  }
}

TEST(WindowFrame, TheWindowForAClientSizeAddsTheBands) {
  EXPECT_EQ(window_size_for_client({400, 420}, kResizable), (Point{416, 428}));
  EXPECT_EQ(window_size_for_client({400, 420}, kFixed), (Point{400, 420}));
}

}  // namespace
}  // namespace vexlo::fw::webview
