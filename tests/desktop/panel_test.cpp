#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/desktop_fixture.hpp"
#include "desktop/focus.hpp"
#include "desktop/main_window.hpp"
#include "desktop/panel.hpp"
#include "desktop/panel_events.hpp"
#include "platform/process.hpp"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::DesktopApp;
using test::eventually;
using test::FakeDesktopClock;

class PanelTest : public ::testing::Test {
 protected:
  FakeDesktopClock clock;
  DesktopApp app;
  fw::WindowPtr main;

  void SetUp() override {
    auto built = create_main_window(app.handle());
    ASSERT_TRUE(built.has_value()) << built.error();
    main = *built;
  }
  void set_settings(const std::string& summon, const std::string& anchor) {
    auto settings = app.state().settings.lock();
    settings->summon_position = summon;
    settings->cursor_anchor = anchor;
  }
  bool visible() const { return main->is_visible().value_or(false); }
  PanelPosition position() const {
    auto p = main->outer_position();
    return p ? PanelPosition{p->x, p->y} : PanelPosition{-1, -1};
  }
};

TEST_F(PanelTest, MainWindowIsBuiltHiddenUnfocusableOnTopWithoutTaskbarButton) {
  EXPECT_FALSE(visible());
  auto info = platform::window_info(main->native_handle());
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->focusable);
  EXPECT_TRUE(info->always_on_top);
  EXPECT_EQ(info->rect.width(), 420);
  EXPECT_EQ(info->rect.height(), 640);
  const auto& config = main->config();
  EXPECT_TRUE(config.skip_taskbar);
  EXPECT_FALSE(config.decorations);
  EXPECT_FALSE(config.shadow);
  EXPECT_TRUE(config.transparent);
  EXPECT_EQ(config.background_color, (fw::Rgba{22, 22, 26, 0}));
}

TEST_F(PanelTest, ShowWithFocusPlacesAtTheCursorCapturesTheTargetAndArms) {
  auto foreign = app.foreign(999);
  set_settings("cursor", "bottomLeft");
  platform::set_cursor_pos({1900, 100});
  show_main_panel_now(app.handle(), true, std::nullopt);
  app.drain();
  EXPECT_TRUE(visible());
  EXPECT_EQ(position(), (PanelPosition{1500, 0}));
  EXPECT_EQ(platform::foreground_window(), main->native_handle());
  EXPECT_TRUE(app.state().panel_armed.load());
  EXPECT_EQ(app.state().panel_shown_at.load(), clock.now.load());
  auto target = app.state().focus_target.snapshot();
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->hwnd, foreign);
  EXPECT_EQ(target->pid, 999u);
  EXPECT_EQ(app.state().panel_position.snapshot(), (PanelPosition{1500, 0}));

  // Summoned again while visible: it stays where it is, and the panel itself is never a focus target.
  platform::set_cursor_pos({10, 10});
  show_main_panel_now(app.handle(), true, std::nullopt);
  EXPECT_EQ(position(), (PanelPosition{1500, 0}));
  EXPECT_EQ(app.state().focus_target.snapshot()->hwnd, foreign);
}

TEST_F(PanelTest, PlacementWithTheMonitorQueryFailingUsesTheFallbackArea) {
  set_settings("cursor", "topLeft");
  platform::set_cursor_pos({1900, 1070});
  sim::set_desktop_faults({.monitor_info = true});
  show_main_panel_now(app.handle(), false, std::nullopt);
  EXPECT_EQ(position(), (PanelPosition{1500, 440})) << "0, 0, 1920 × 1080 instead of the real work area";
}

TEST_F(PanelTest, RememberReusesTheLastShowAndCenterFollowsTheCursorsMonitor) {
  sim::monitors_op({{"monitors",
                     {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"work", {0, 0, 1920, 1040}}},
                      {{"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 1024}}}}});
  set_settings("remember", "topLeft");
  platform::set_cursor_pos({300, 200});
  show_main_panel_now(app.handle(), false, std::nullopt);
  EXPECT_EQ(position(), (PanelPosition{300, 200}));
  hide_main_panel(app.handle());
  (void)main->set_position({800, 300});  // dragged while hidden: the stored position wins
  platform::set_cursor_pos({2500, 500});
  show_main_panel_now(app.handle(), false, std::nullopt);
  EXPECT_EQ(position(), (PanelPosition{300, 200}));
  hide_main_panel(app.handle());
  set_settings("center", "topLeft");
  show_main_panel_now(app.handle(), false, std::nullopt);
  EXPECT_EQ(position(), (PanelPosition{2350, 192}));
}

TEST_F(PanelTest, ShowWithoutFocusLeavesTheForegroundAndNeverBlurHides) {
  auto foreign = app.foreign(999);
  show_main_panel_now(app.handle(), false, std::nullopt);
  app.drain();
  EXPECT_TRUE(visible());
  EXPECT_EQ(platform::foreground_window(), foreign);
  EXPECT_FALSE(app.state().panel_armed.load());
  handle_main_window_event(app.handle(), fw::WindowEvent{fw::WindowEventKind::Focused});
  std::this_thread::sleep_for(50ms);
  // Only the blur-hide cooling pause counts: a late thread of an earlier test may still sleep on this clock.
  EXPECT_EQ(std::ranges::count(clock.sleeps(), 300), 0) << "no blur-hide thread";
  EXPECT_TRUE(visible());
}

TEST_F(PanelTest, LosingTheFocusHidesAfterTheCoolingPeriod) {
  auto foreign = app.foreign(999);
  show_main_panel_now(app.handle(), true, std::nullopt);
  app.drain();
  clock.clear();
  clock.now += 100;  // the user clicks the other program 100 ms after the panel appeared
  platform::set_foreground_window(foreign);
  app.drain();
  ASSERT_TRUE(eventually([&] { return !visible(); }));
  EXPECT_EQ(clock.sleeps(), (std::vector<std::int64_t>{300, 500})) << "hidden 900 ms after it appeared";
  EXPECT_FALSE(app.state().panel_armed.load());
}

TEST_F(PanelTest, LosingTheFocusKeepsThePanelWhenPinned) {
  auto foreign = app.foreign(999);
  show_main_panel_now(app.handle(), true, std::nullopt);
  app.state().pin_mode.store(true);
  app.drain();
  clock.clear();
  platform::set_foreground_window(foreign);
  app.drain();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(clock.sleeps().empty()) << "pin mode starts no blur hide";
  EXPECT_TRUE(visible());
}

TEST_F(PanelTest, BlurHideKeepsThePanelWhenFocusCameBackOrMovedToAnotherOfOurWindows) {
  app.foreign(999);
  show_main_panel_now(app.handle(), true, std::nullopt);
  auto shown_at = app.state().panel_shown_at.load();
  // Focus back on the panel.
  blur_hide_after_cooling(app.handle(), shown_at);
  EXPECT_TRUE(visible());
  // Focus moved to the notes window.
  clock.clear();
  auto notes = *app.handle().build_window({.label = "notes", .visible = true});
  app.drain();
  EXPECT_EQ(platform::foreground_window(), notes->native_handle());
  // The loss of focus started a blur hide of its own; it keeps the panel too.
  ASSERT_TRUE(eventually([&] { return !clock.sleeps().empty(); }));
  std::this_thread::sleep_for(20ms);
  blur_hide_after_cooling(app.handle(), shown_at);
  EXPECT_TRUE(visible());
  // Long after the show, with a foreign window in front: one pause of 300 ms, then hidden.
  app.foreign(998);
  clock.clear();
  blur_hide_after_cooling(app.handle(), clock.now.load() - 5000);
  EXPECT_FALSE(visible());
  EXPECT_EQ(clock.sleeps(), (std::vector<std::int64_t>{300}));
}

TEST_F(PanelTest, CloseRequestHidesAndHideSendsTheClipboardTab) {
  auto& host = *app.handle().inner();
  auto page = host.attach_page("main");
  show_main_panel_now(app.handle(), true, std::nullopt);
  ASSERT_TRUE(main->close().has_value());
  app.drain();
  EXPECT_TRUE(main->alive());
  EXPECT_FALSE(visible());
  auto event = page->pop(1s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->name, "navigate");
  EXPECT_EQ(event->data(), "\"clipboard\"");
  host.detach_page(page);
}

TEST_F(PanelTest, ATabForAHiddenPanelIsNavigatedFirstAndShownFromTheShowThread) {
  auto& host = *app.handle().inner();
  auto page = host.attach_page("main");
  show_main_panel(app.handle(), true, std::string("notes"));
  auto event = page->pop(1s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->data(), "\"notes\"");
  ASSERT_TRUE(eventually([&] { return visible(); }));
  EXPECT_EQ(clock.sleeps().front(), 60);
  EXPECT_FALSE(page->pop(50ms).has_value()) << "navigate goes out once";
  // Visible already: shown in front, navigate after the show, not moved.
  auto before = position();
  show_main_panel(app.handle(), true, std::string("settings"));
  event = page->pop(1s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->data(), "\"settings\"");
  EXPECT_EQ(position(), before);
  host.detach_page(page);
}

TEST_F(PanelTest, PendingUpdateNoticeIsDeliveredOnceWhenDialogListensAndPanelIsShown) {
  auto& host = *app.handle().inner();
  auto page = host.attach_page("main");
  *app.state().pending_update_success.lock() = "2.1.0";
  show_main_panel_now(app.handle(), false, std::nullopt);
  EXPECT_FALSE(page->pop(20ms).has_value()) << "the dialog is not listening yet";
  app.state().update_dialog_ready.store(true);
  emit_pending_update_success(app.handle());
  auto event = page->pop(1s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->name, "update-success");
  EXPECT_EQ(event->data(), R"({"version":"2.1.0"})");
  emit_pending_update_success(app.handle());
  EXPECT_FALSE(page->pop(20ms).has_value());
  host.detach_page(page);
}

}  // namespace
}  // namespace vexlo
