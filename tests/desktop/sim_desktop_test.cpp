#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/windows_state.hpp"
#include "platform/windows.hpp"

namespace vexlo {
namespace {

using sim::Json;

class SimDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset_machine(); }
  void TearDown() override { sim::reset_machine(); }
  Json op(const std::string& name, const Json& body) {
    auto answer = sim::run_sim_op(name, body);
    EXPECT_TRUE(answer.has_value()) << name << ": " << (answer ? "" : answer.error());
    return answer.value_or(Json());
  }
};

TEST_F(SimDesktopTest, WindowOpsDriveTheForegroundAndTheState) {
  auto w1 = op("window", {{"action", "add"}, {"pid", 999}, {"title", "W1"}, {"x", 100}, {"y", 100}, {"width", 800},
                          {"height", 600}})["hwnd"].get<platform::Hwnd>();
  auto w2 = op("window", {{"action", "add"}, {"pid", 998}, {"title", "W2"}, {"x", 0}, {"y", 0}, {"width", 10},
                          {"height", 10}})["hwnd"].get<platform::Hwnd>();
  auto state = sim::machine_state();
  EXPECT_EQ(state["foreground"], w2);
  EXPECT_EQ(state["cursor"], (Json{{"x", 960}, {"y", 540}}));
  ASSERT_EQ(state["windows"].size(), 2u);
  EXPECT_EQ(state["windows"][1]["title"], "W1");
  EXPECT_EQ(state["windows"][1]["label"], nullptr);

  op("window", {{"action", "minimize"}, {"hwnd", w2}});
  EXPECT_EQ(platform::foreground_window(), w1) << "activation passes on";
  op("window", {{"action", "restore"}, {"hwnd", w2}});
  EXPECT_EQ(platform::foreground_window(), w2);
  op("window", {{"action", "close"}, {"hwnd", w2}});
  EXPECT_FALSE(platform::is_window(w2));
  EXPECT_EQ(platform::foreground_window(), w1);

  // A dead handle can come back for another process; a live one cannot be taken.
  auto reused = op("window", {{"action", "add"}, {"pid", 555}, {"x", 0}, {"y", 0}, {"width", 10}, {"height", 10},
                              {"hwnd", w2}})["hwnd"].get<platform::Hwnd>();
  EXPECT_EQ(reused, w2);
  std::uint32_t pid = 0;
  platform::get_window_thread_process_id(w2, &pid);
  EXPECT_EQ(pid, 555u);
  EXPECT_FALSE(sim::run_sim_op("window", {{"action", "add"}, {"pid", 5}, {"x", 0}, {"y", 0}, {"width", 1},
                                          {"height", 1}, {"hwnd", w1}}).has_value());
  EXPECT_FALSE(sim::run_sim_op("window", {{"action", "foreground"}, {"hwnd", 12345}}).has_value());
  EXPECT_FALSE(sim::run_sim_op("window", {{"action", "add"}, {"pid", 1}, {"x", 0}}).has_value());
}

TEST_F(SimDesktopTest, MonitorsCursorAndMetrics) {
  op("monitors", {{"monitors",
                   {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"work", {0, 0, 1920, 1040}}},
                    {{"x", -1280}, {"y", 0}, {"width", 1280}, {"height", 1024}, {"scale", 1.25}}}}});
  op("cursor", {{"x", -100}, {"y", 1050}});
  platform::Point p;
  ASSERT_TRUE(platform::get_cursor_pos(&p));
  EXPECT_EQ(p, (platform::Point{-100, 1050}));
  // Off every monitor: the nearest one, or none when asked for none.
  auto nearest = platform::monitor_from_point(p, platform::kMonitorDefaultToNearest);
  platform::Rect area, work;
  ASSERT_TRUE(platform::get_monitor_info(nearest, platform::kMonitorInfoSize, &area, &work));
  EXPECT_EQ(area, (platform::Rect{-1280, 0, 0, 1024}));
  EXPECT_EQ(platform::monitor_from_point(p, platform::kMonitorDefaultToNull), 0u);
  EXPECT_FALSE(platform::get_monitor_info(nearest, 72, &area, &work)) << "wrong structure size";
  EXPECT_EQ(platform::get_system_metrics(platform::kSmCMonitors), 2);
  EXPECT_EQ(platform::get_system_metrics(platform::kSmXVirtualScreen), -1280);
  EXPECT_EQ(platform::get_system_metrics(platform::kSmCxVirtualScreen), 3200);
  EXPECT_EQ(platform::get_system_metrics(platform::kSmCyVirtualScreen), 1080);
  EXPECT_FALSE(sim::run_sim_op("monitors", {{"monitors", Json::array()}}).has_value());
  EXPECT_FALSE(sim::run_sim_op("cursor", {{"x", "a"}}).has_value());
}

TEST_F(SimDesktopTest, ForegroundLockYieldsOnlyToAttachedInput) {
  auto target = *sim::add_foreign_window(999, "target", {0, 0, 100, 100});
  auto front = *sim::add_foreign_window(777, "front", {0, 0, 100, 100});
  EXPECT_FALSE(platform::win_set_foreground_window(target));
  auto me = platform::current_thread_id();
  auto front_thread = platform::get_window_thread_process_id(front);
  ASSERT_TRUE(platform::attach_thread_input(me, front_thread, true));
  EXPECT_TRUE(platform::win_set_foreground_window(target));
  EXPECT_TRUE(platform::attach_thread_input(me, front_thread, false));
  EXPECT_FALSE(platform::attach_thread_input(me, front_thread, false)) << "never attached twice";
  EXPECT_FALSE(platform::attach_thread_input(me, me, true));
  EXPECT_FALSE(platform::attach_thread_input(me, 0, true));
  EXPECT_FALSE(platform::win_set_foreground_window(front));
}

}  // namespace
}  // namespace vexlo
