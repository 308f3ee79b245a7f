// The program's top-level windows, the foreground, geometry listeners and monitors.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "conformance/conformance_helpers.hpp"
#include "platform/windows.hpp"

namespace vexlo::platform {
namespace {

// Only describes a window; the caller hands the result to create_window. The title puts a
// non-ASCII prefix before the label, so reading it back also checks that such text survives.
WindowInfo own_window(const char* label, Rect rect, bool visible) {
  WindowInfo info;
  info.title = std::string("剪贴板 ") + label;
  info.label = label;
  info.rect = rect;
  info.visible = visible;
  return info;
}

TEST(TopLevelWindows, MadeChangedAndDestroyed) {
  Hwnd hwnd = create_window(own_window("conformance-a", {100, 120, 500, 420}, false));
  ASSERT_NE(hwnd, 0u);
  auto info = window_info(hwnd);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->alive);
  EXPECT_FALSE(info->visible);
  EXPECT_EQ(info->label, "conformance-a");
  EXPECT_EQ(info->title, "剪贴板 conformance-a");
  EXPECT_EQ(info->rect, (Rect{100, 120, 500, 420}));
  // The masked style is compared with the whole of kWsCaption because that constant covers more
  // than one bit; a test for non-zero would pass with just one of them set.
  EXPECT_EQ(get_window_long_ptr(hwnd, kGwlStyle) & kWsCaption, kWsCaption);

  ASSERT_TRUE(update_window(hwnd, [](WindowInfo& w) {
    w.visible = true;
    w.title = "新标题";
    w.rect = {200, 220, 640, 560};
  }));
  info = window_info(hwnd);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->visible);
  EXPECT_EQ(info->title, "新标题");
  EXPECT_EQ(info->rect, (Rect{200, 220, 640, 560}));
  auto listed = all_windows();
  auto it = std::find_if(listed.begin(), listed.end(), [&](const WindowInfo& w) { return w.hwnd == hwnd; });
  ASSERT_NE(it, listed.end());
  // The update replaced the title but left the label alone, so the listed entry still carries the
  // one given at creation.
  EXPECT_EQ(it->label, "conformance-a");

  // The result tells whether the window was visible before the call, not whether the call worked,
  // so hiding gives true and showing it again gives false.
  EXPECT_TRUE(show_window(hwnd, kSwHide)) << "it was visible";
  EXPECT_FALSE(show_window(hwnd, kSwShowNoActivate)) << "it was hidden";
  show_window(hwnd, kSwMinimize);
  EXPECT_TRUE(is_iconic(hwnd));

  EXPECT_TRUE(destroy_window(hwnd));
  EXPECT_FALSE(is_window(hwnd));
  info = window_info(hwnd);
  ASSERT_TRUE(info) << "a dead window of ours can still be looked up";
  EXPECT_FALSE(info->alive);
  // The record left after destruction can be read but not changed: an update is refused, and a
  // second destroy reports false.
  EXPECT_FALSE(update_window(hwnd, [](WindowInfo& w) { w.visible = true; }));
  EXPECT_FALSE(destroy_window(hwnd));
}

TEST(TopLevelWindows, ListenersHearForegroundAndGeometryChanges) {
  // Static because the listeners are lambdas without captures, and because this test does not
  // remove them, so what they push into must outlive it.
  static conformance::Inbox<std::pair<Hwnd, Hwnd>> foreground;
  static conformance::Inbox<std::tuple<Hwnd, Rect, Rect>> moves;
  add_foreground_listener([](Hwnd previous, Hwnd current) { foreground.push({previous, current}); });
  add_geometry_listener([](Hwnd hwnd, const Rect& before, const Rect& after) { moves.push({hwnd, before, after}); });
  Hwnd a = create_window(own_window("conformance-b", {50, 60, 450, 360}, true));
  Hwnd b = create_window(own_window("conformance-c", {500, 60, 900, 360}, true));
  Hwnd hidden = create_window(own_window("conformance-d", {50, 400, 450, 700}, false));
  ASSERT_TRUE(a && b && hidden);

  EXPECT_TRUE(set_foreground_window(a));
  EXPECT_EQ(foreground_window(), a);
  EXPECT_TRUE(set_foreground_window(b));
  EXPECT_EQ(foreground_window(), b);
  // The list can also hold other changes, such as the one to a, so the exact pair is searched for
  // instead of comparing the whole list.
  auto changes = foreground.wait_for([&](const std::vector<std::pair<Hwnd, Hwnd>>& c) {
    return std::find(c.begin(), c.end(), std::pair{a, b}) != c.end();
  });
  EXPECT_NE(std::find(changes.begin(), changes.end(), std::pair{a, b}), changes.end());
  EXPECT_FALSE(set_foreground_window(hidden)) << "a hidden window";
  EXPECT_EQ(foreground_window(), b);

  ASSERT_TRUE(set_window_pos(a, 0, 10, 20, 300, 200, kSwpNoZOrder | kSwpNoActivate));
  // The call takes a position and a size while a Rect holds edges: 10 + 300 = 310 and 20 + 200 =
  // 220.
  EXPECT_EQ(window_info(a)->rect, (Rect{10, 20, 310, 220}));
  std::tuple<Hwnd, Rect, Rect> want{a, {50, 60, 450, 360}, {10, 20, 310, 220}};
  auto got = moves.wait_for([&](const auto& m) { return std::find(m.begin(), m.end(), want) != m.end(); });
  EXPECT_NE(std::find(got.begin(), got.end(), want), got.end());

  for (Hwnd hwnd : {a, b, hidden}) destroy_window(hwnd);
}

TEST(ThreadInput, AttachesOnlyTwoDistinctThreadsWithQueues) {
  conformance::PumpedWindow other;  // a thread with a message queue
  std::uint32_t self = current_thread_id();
  // With equal ids the last case would be a thread attaching to itself, which has to fail.
  ASSERT_NE(other.thread_id(), self);
  struct Case {
    const char* what;
    std::uint32_t from, to;
    bool attaches;
  };
  const Case cases[] = {
      {"a thread with itself", self, self, false},
      {"no thread to attach", 0, other.thread_id(), false},
      {"no thread to attach to", self, 0, false},
      {"two threads", self, other.thread_id(), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attach_thread_input(c.from, c.to, true), c.attaches) << c.what;
    if (c.attaches) {
      // Detached again so that the two threads do not stay joined after the case.
      EXPECT_TRUE(attach_thread_input(c.from, c.to, false)) << c.what;
    }
  }
}

TEST(Monitors, ThePrimaryComesFirstAndTheLookupsAgree) {
  auto list = monitors();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(get_system_metrics(kSmCMonitors), static_cast<int>(list.size()));
  EXPECT_EQ(list.front().area.left, 0);
  EXPECT_EQ(list.front().area.top, 0);
  EXPECT_GT(list.front().scale, 0.0);

  // The primary's area starts at 0, 0, so this point lies inside it and the lookup needs no
  // default.
  Hmonitor primary = monitor_from_point({0, 0}, kMonitorDefaultToNull);
  ASSERT_NE(primary, 0u);
  Rect area, work;
  ASSERT_TRUE(get_monitor_info(primary, kMonitorInfoSize, &area, &work));
  EXPECT_EQ(area, list.front().area);
  EXPECT_EQ(work, list.front().work);
  EXPECT_FALSE(get_monitor_info(primary, kMonitorInfoSize + 64, &area, &work)) << "another structure size";

  // A point far outside the monitors tells the three flags apart: no monitor, some monitor, the
  // primary. The nearest one is only checked for being non-zero, since which one it is depends on
  // the layout.
  Point far{-100000, -100000};
  EXPECT_EQ(monitor_from_point(far, kMonitorDefaultToNull), 0u);
  EXPECT_NE(monitor_from_point(far, kMonitorDefaultToNearest), 0u);
  EXPECT_EQ(monitor_from_point(far, kMonitorDefaultToPrimary), primary);
}

}  // namespace
}  // namespace vexlo::platform
