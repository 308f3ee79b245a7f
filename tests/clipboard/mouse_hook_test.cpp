/*
 * Simulated mouse input goes through the hook, and the tests check which events hide the visible
 * panel, which are ignored and which get queued. Tests built on the fixture drain the channel on
 * the test thread, so the outcome can be asserted straight after the call. The thread test runs
 * the hook's own loop instead, and the last test exercises just the sim's mouse operation. The
 * event sender, the drag flags and the sim's input outlive a single test, so they have to be put
 * back afterwards.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "clipboard/panel_toggle.hpp"
#include "mouse_fixture.hpp"
#include "platform/sim/machine.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;

class OutsideClick : public test::MouseApp {
 protected:
  void SetUp() override {
    test::MouseApp::SetUp();
    // A foreign window beside the panel.
    other_ = add_window(999, {panel_.right + 10, panel_.top, panel_.right + 400, panel_.bottom});
    ASSERT_TRUE(main_->show());
  }
  // Shows the panel, forgets the last stamp and presses at (x, y): whether the panel got hidden.
  bool hides(std::uint32_t message, std::int32_t x, std::int32_t y) {
    // Showing the panel and zeroing the stamp first makes the calls independent, so a table loop
    // can reuse this helper without one row's hide leaking into the next.
    EXPECT_TRUE(main_->show());
    state().panel_hidden_at.store(0);
    mouse(message, x, y);
    bool hidden = !panel_visible();
    // Visibility and stamp must agree: a hide that leaves no stamp, or a stamp without a hide,
    // fails here even if the caller's expectation is met.
    EXPECT_EQ(hidden, state().panel_hidden_at.load() != 0);
    return hidden;
  }
  platform::Hwnd other_ = 0;
};

TEST_F(OutsideClick, EveryButtonPressOutsideHidesReleasesAndWheelDoNot) {
  // This point lies inside the foreign window, which starts 10 pixels right of the panel, so the
  // presses land on another process's window.
  const std::int32_t x = panel_.right + 50, y = panel_.top + 50;
  struct Case {
    std::uint32_t message;
    bool hides;
  } cases[] = {{platform::kWmLButtonDown, true},  {platform::kWmRButtonDown, true}, {platform::kWmMButtonDown, true},
               {platform::kWmXButtonDown, true},  {platform::kWmLButtonUp, false},  {platform::kWmRButtonUp, false},
               {platform::kWmMouseWheel, false}, {platform::kWmMouseMove, false}};
  for (const auto& c : cases) EXPECT_EQ(hides(c.message, x, y), c.hides) << std::hex << c.message;
}

TEST_F(OutsideClick, PanelEdgesAndOwnWindowsKeepThePanel) {
  // Carries this process's id and starts 20 pixels below the panel; the case at (10, bottom + 50)
  // falls inside it, so it is outside the panel yet must not hide it.
  auto own = add_window(platform::current_process_id(), {0, panel_.bottom + 20, 300, panel_.bottom + 200});
  (void)own;
  // The right and bottom coordinates still count as inside, so right + 1 is the first column where
  // a press hides the panel.
  struct Case {
    const char* what;
    std::int32_t x, y;
    bool hides;
  } cases[] = {
      {"top-left edge", panel_.left, panel_.top, false},
      {"bottom-right edge", panel_.right, panel_.bottom, false},
      {"just right of it", panel_.right + 1, panel_.top + 5, true},
      {"over another window of ours", 10, panel_.bottom + 50, false},
      {"where no window is", 1900, 1070, true},
  };
  for (const auto& c : cases) EXPECT_EQ(hides(platform::kWmLButtonDown, c.x, c.y), c.hides) << c.what;
}

TEST_F(OutsideClick, PinnedOrHiddenPanelIgnoresPresses) {
  state().pin_mode.store(true);
  mouse(platform::kWmLButtonDown, panel_.right + 50, panel_.top);
  EXPECT_TRUE(panel_visible());
  EXPECT_EQ(state().panel_hidden_at.load(), 0);

  state().pin_mode.store(false);
  ASSERT_TRUE(main_->hide());
  mouse(platform::kWmLButtonDown, panel_.right + 50, panel_.top);
  // The panel was already hidden, so visibility proves nothing here; the untouched stamp shows
  // that the press was ignored.
  EXPECT_EQ(state().panel_hidden_at.load(), 0);
}

TEST_F(OutsideClick, LogsTheRectangleAndSwallowsTheToggleOfTheSameClick) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(hides(platform::kWmLButtonDown, panel_.right + 50, panel_.top + 7));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(fmt::format("[panel] outside click hide at ({},{}) rect=Some(({}, {}, {}, {}))",
                                 panel_.right + 50, panel_.top + 7, panel_.left, panel_.top, panel_.right,
                                 panel_.bottom)),
            std::string::npos)
      << log;
  // The panel is hidden by now, so a plain toggle would show it again; it must stay hidden because
  // the toggle follows the outside click at once.
  toggle_main_panel(app());
  EXPECT_FALSE(panel_visible());
}

TEST_F(OutsideClick, MovesReachTheWorkerOnlyDuringADragAndOneAtATime) {
  // Sent directly rather than through mouse(), which would drain the channel before it could be
  // inspected.
  sim::user_mouse(platform::kWmMouseMove, 5, 5);
  EXPECT_FALSE(channel_->try_recv());

  DRAG_TRACKING.store(true);
  // The moves carry x = 10, 11 and 12. The first stays queued and the later two are dropped rather
  // than replacing it, so the worker sees 10.
  for (int i = 0; i < 3; ++i) sim::user_mouse(platform::kWmMouseMove, 10 + i, 10);
  auto first = channel_->try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->x, 10);
  EXPECT_FALSE(channel_->try_recv());
  handle_mouse_event(app(), *first);  // the worker took it: the next move may wait again
  sim::user_mouse(platform::kWmMouseMove, 20, 10);
  auto next = channel_->try_recv();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->x, 20);
}

TEST_F(OutsideClick, TheSimControlMouseOpReachesTheHook) {
  auto pressed = sim::run_sim_op("mouse", Json{{"button", "right"}, {"action", "down"}, {"x", panel_.right + 20},
                                               {"y", panel_.top + 20}});
  ASSERT_TRUE(pressed) << pressed.error();
  while (auto event = channel_->try_recv()) handle_mouse_event(app(), *event);
  EXPECT_FALSE(panel_visible());
  EXPECT_EQ(sim::machine_state()["cursor"], (Json{{"x", panel_.right + 20}, {"y", panel_.top + 20}}));
}

// The real hook thread retries a failed install, and its hook then feeds the channel.
TEST(MouseHookThread, RetriesAFailedInstallThenQueues) {
  sim::reset_input();
  reset_mouse_event_sender_for_tests();
  auto channel = std::make_shared<MouseEventChannel>();
  ASSERT_TRUE(set_mouse_event_sender(channel));
  std::atomic<int> waits{0};
  // Counts the waits instead of sleeping. The lambda refers to a local, so it has to be cleared
  // before this test returns.
  set_hook_retry_wait([&] { ++waits; });
  sim::fail_next_hook_installs(0, 2);
  std::atomic<std::uint32_t> id{0};
  std::thread thread([&] {
    id.store(platform::current_thread_id());
    run_mouse_hook();
  });
  // The thread's queue exists once the hook is in and it waits for messages.
  while (id.load() == 0) std::this_thread::yield();
  // Posting fails until the thread has a message queue, so it is retried for up to about three
  // seconds (300 times 10 ms).
  for (int i = 0; i < 300 && !platform::post_thread_message(id.load(), platform::kWmApp); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Two failed installs mean two waits; the third attempt succeeds without another.
  EXPECT_EQ(waits.load(), 2);
  sim::user_mouse(platform::kWmLButtonDown, 3, 4);
  auto event = channel->try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->message, platform::kWmLButtonDown);
  EXPECT_EQ(event->x, 3);
  // The quit message ends the hook's loop; without it the join would block forever.
  ASSERT_TRUE(platform::post_thread_message(id.load(), platform::kWmQuit));
  thread.join();
  set_hook_retry_wait(nullptr);
  reset_mouse_event_sender_for_tests();
  sim::reset_input();
}

TEST(SimMouseOp, MovesTheCursorAndRefusesUnknownButtons) {
  sim::reset_machine();
  auto moved = sim::run_sim_op("mouse", Json{{"button", "left"}, {"action", "move"}, {"x", 12}, {"y", 34}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(sim::machine_state()["cursor"], (Json{{"x", 12}, {"y", 34}}));
  // An unknown button, an unknown action and a coordinate given as a string are each refused.
  EXPECT_FALSE(sim::run_sim_op("mouse", Json{{"button", "thumb"}, {"action", "down"}, {"x", 1}, {"y", 1}}));
  EXPECT_FALSE(sim::run_sim_op("mouse", Json{{"button", "left"}, {"action", "press"}, {"x", 1}, {"y", 1}}));
  EXPECT_FALSE(sim::run_sim_op("mouse", Json{{"button", "left"}, {"action", "down"}, {"x", "1"}, {"y", 1}}));
}

}  // namespace
}  // namespace vexlo
