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
// Without the desktop's frame: the window paints its bands itself, in its client area.
const FrameState kOwnBands{true, false, {8, 8}, std::nullopt, true};
const FrameState kOwnBandsMaximized{true, true, {8, 8}, Rect{0, 0, 1920, 1040}, true};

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

// A window that paints its bands itself has them in its client area: nothing of it is left to the system
// to draw. The page still leaves them out, and they still resize.
TEST(WindowFrame, BandsAWindowPaintsItselfAreClientAreaBesideThePage) {
  struct Case {
    const char* name;
    Rect window;
    FrameState state;
    Rect client, page;
  };
  const Case cases[] = {
      {"resizable", kWindow, kOwnBands, kWindow, {108, 50, 612, 682}},
      {"fixed size", kWindow, {false, false, {8, 8}, std::nullopt, true}, kWindow, kWindow},
      {"maximized: the work area", {-8, -8, 1928, 1048}, kOwnBandsMaximized, {0, 0, 1920, 1040}, {0, 0, 1920, 1040}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_rect(c.window, c.state), c.client) << c.name;
    EXPECT_EQ(page_rect(c.window, c.state), c.page) << c.name;
  }
  for (Point point : {Point{100, 300}, Point{107, 300}, Point{108, 300}, Point{619, 300}, Point{360, 689},
                      Point{101, 688}, Point{103, 52}, Point{360, 50}})
    EXPECT_EQ(frame_hit(kWindow, point, kOwnBands), frame_hit(kWindow, point, kResizable)) << point.x << "," << point.y;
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
// monitor: the taskbar stays in view. Windows takes the size of WM_GETMINMAXINFO as given on the primary
// monitor: one that covers the primary grows by the difference between the window's monitor and the
// primary, a smaller one is taken as it is. Its proposal starts at the work area's corner and lies on the
// window's monitor, never past the work area; where it falls short (a larger monitor with a taskbar), the
// window is set to the work area of the monitor the proposal lies on when it is placed
// (WM_WINDOWPOSCHANGING, under Wine in window_messages_test), so every row ends on its work area exactly.
TEST(WindowFrame, AMaximizedUndecoratedWindowFillsTheWorkAreaOfItsMonitor) {
  const Rect primary{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    Rect monitor;
    Rect work;
  };
  const Case cases[] = {
      {"the primary, taskbar at the bottom", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
      {"a larger second monitor, taskbar on its left", {1920, -200, 4480, 1240}, {1980, -200, 4480, 1240}},
      {"a larger second monitor, no taskbar on it", {1920, 0, 4480, 1440}, {1920, 0, 4480, 1440}},
      {"a second monitor of the primary's size", {1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}},
      {"a smaller monitor left of the primary, taskbar at its top", {-1280, 0, 0, 1024}, {-1280, 40, 0, 1024}},
      {"primary 1920 x 1080, second 2560 x 1440 with work 2500 x 1440", {1920, 0, 4480, 1440}, {1920, 0, 4420, 1440}},
      {"a 3840 x 2160 monitor, taskbar at its bottom", {1920, 0, 5760, 2160}, {1920, 0, 5760, 2112}},
      {"a 2560 x 1440 monitor, taskbar at its bottom", {1920, 0, 4480, 1440}, {1920, 0, 4480, 1392}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto placed = maximized_placement(c.monitor, c.work, primary);
    const Point difference{c.monitor.width() - primary.width(), c.monitor.height() - primary.height()};
    const bool covers = placed.size.x >= primary.width() && placed.size.y >= primary.height();
    const Point sized = covers ? Point{placed.size.x + difference.x, placed.size.y + difference.y} : placed.size;
    const Rect proposed{c.monitor.left + placed.position.x, c.monitor.top + placed.position.y,
                        c.monitor.left + placed.position.x + sized.x, c.monitor.top + placed.position.y + sized.y};
    EXPECT_EQ(proposed.left, c.work.left);
    EXPECT_EQ(proposed.top, c.work.top);
    EXPECT_LE(proposed.right, c.work.right) << "the proposal never reaches past the work area";
    EXPECT_LE(proposed.bottom, c.work.bottom);
    // Read as the difference always added, the size is the work area's exactly.
    if (difference.x >= 0 && difference.y >= 0 && c.work.width() >= primary.width() && c.work.height() >= primary.height()) {
      EXPECT_EQ((Point{placed.size.x + difference.x, placed.size.y + difference.y}), (Point{c.work.width(), c.work.height()}));
    }
    // Set to the work area when it is placed, the window's client and page are all of it.
    EXPECT_EQ(client_rect(c.work, FrameState{true, true, {8, 8}, c.work}), c.work);
    EXPECT_EQ(page_rect(c.work, FrameState{true, true, {8, 8}, c.work, true}), c.work);
  }
}

TEST(WindowFrame, TheWindowForAClientSizeAddsTheBands) {
  EXPECT_EQ(window_size_for_client({400, 420}, kResizable), (Point{416, 428}));
  EXPECT_EQ(window_size_for_client({400, 420}, kFixed), (Point{400, 420}));
}

}  // namespace
}  // namespace vexlo::fw::webview
