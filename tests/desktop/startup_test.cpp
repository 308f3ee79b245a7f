#include <gtest/gtest.h>

#include "app/app_icon.hpp"
#include "core/log.hpp"
#include "app/setup.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/panel.hpp"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::DesktopApp;
using test::eventually;
using test::FakeDesktopClock;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_log_dir_for_tests();
    env.set("LOCALAPPDATA", (home.path() / "local").string())
        .set("VEXLO_DISABLE_LEGACY_CLEANUP", "")
        .unset("VEXLO_PORTABLE_DIR")
        .unset("PORTABLE_EXECUTABLE_DIR")
        .unset("PORTABLE_EXECUTABLE_FILE");
  }
  void TearDown() override { reset_log_dir_for_tests(); }

  std::expected<void, std::string> start(const std::vector<std::string>& args) {
    std::expected<void, std::string> result;
    app.handle().run_on_ui_and_wait([&] { result = setup_app_with_args(app.handle(), args); });
    return result;
  }
  std::filesystem::path data_dir() const { return home.path() / "local" / "Vexlo" / "data"; }
  std::string log_text() const {
    return testing_support::read_file_text(data_dir() / "logs" / ("app-" + today_date_string() + ".log"));
  }
  fw::WindowPtr main() const { return app.handle().get_window("main"); }
  bool has_sleep(std::int64_t ms) {
    auto sleeps = clock.sleeps();
    return std::find(sleeps.begin(), sleeps.end(), ms) != sleeps.end();
  }

  testing_support::TempFolder home;
  testing_support::ScopedEnv env;
  FakeDesktopClock clock;
  DesktopApp app{false};
};

TEST_F(StartupTest, AFreshStartLogsInOrderBuildsTheHiddenPanelAndTheTrayThenShowsThePanel) {
  ASSERT_TRUE(start({"vexlo"}).has_value());
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "clipboard.db"));
  ASSERT_TRUE(eventually([&] { return main() && main()->is_visible().value_or(false); }));
  EXPECT_TRUE(has_sleep(300)) << "shown 300 ms after start";
  EXPECT_EQ(platform::foreground_window(), main()->native_handle()) << "with the focus";

  auto log = log_text();
  std::size_t at = 0;
  for (const char* line : {"[INFO] 应用启动，日志系统就绪", "[INFO] [panel] 开始创建主面板窗口",
                           "[INFO] [panel] 主面板窗口创建完成 hwnd=Ok(", "visible=Ok(false)",
                           "[INFO] [panel] show_main focus=true tab=None"}) {
    auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }

  auto tray = app.handle().tray().state();
  EXPECT_EQ(tray["tooltip"], "Vexlo");
  EXPECT_TRUE(tray["visible"].get<bool>());
  std::vector<std::string> ids;
  for (auto& item : tray["items"]) ids.push_back(item["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"toggle", "notes", "settings", "diagnose", "report", "update", "quit"}));
  EXPECT_EQ(tray["items"][0]["text"], "显示 / 隐藏窗口");
  ASSERT_TRUE(tray["icon"].is_object()) << "the tray shows the application icon";
  EXPECT_EQ(tray["icon"]["size"], 32);
  EXPECT_EQ(application_icon(32)->png.substr(1, 3), "PNG");
}

TEST_F(StartupTest, AHiddenStartShowsNothingUntilToggledOrStartedAgain) {
  auto editor = app.foreign(999);
  ASSERT_TRUE(start({"vexlo", "--hidden"}).has_value());
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(main());
  EXPECT_FALSE(main()->is_visible().value());
  EXPECT_FALSE(has_sleep(300));

  // The tray's toggle shows the panel without taking the focus, and hides it again.
  ASSERT_TRUE(app.handle().tray().click_item("toggle").has_value());
  EXPECT_TRUE(main()->is_visible().value());
  EXPECT_EQ(platform::foreground_window(), editor);
  auto& tray = app.handle().tray();
  ASSERT_TRUE(tray.button_event({fw::TrayClick::Left, fw::TrayButtonState::Down}).has_value());
  EXPECT_TRUE(main()->is_visible().value()) << "pressing the left button does nothing until it is released";
  ASSERT_TRUE(tray.button_event({fw::TrayClick::Left, fw::TrayButtonState::Up}).has_value());
  EXPECT_FALSE(main()->is_visible().value());
  EXPECT_FALSE(tray.state()["menu_open"].get<bool>()) << "a left click opens no menu";
  ASSERT_TRUE(tray.click(fw::TrayClick::Double).has_value());
  ASSERT_TRUE(tray.click(fw::TrayClick::Right).has_value());
  EXPECT_FALSE(main()->is_visible().value()) << "a right click only opens the menu";
  EXPECT_TRUE(tray.state()["menu_open"].get<bool>());

  // A second start without --hidden shows the hidden panel without the focus.
  show_main_panel_now(app.handle(), false, std::nullopt);
  EXPECT_TRUE(main()->is_visible().value());
  EXPECT_EQ(platform::foreground_window(), editor);
  EXPECT_FALSE(app.handle().state<AppState>()->panel_armed.load());
}

TEST_F(StartupTest, ATrayFailureLeavesTheProgramRunningAndACompletedUpdateIsAnnounced) {
  testing_support::write_file_text(data_dir() / "pending-update-install.json", R"({"version":"2.1.0"})");
  app.handle().tray().fail_next_build("no notification area");
  ASSERT_TRUE(start({"vexlo", "--hidden"}).has_value());
  EXPECT_FALSE(app.handle().tray().state()["visible"].get<bool>());
  EXPECT_NE(log_text().find("[WARN] [tray] 托盘创建失败，将以无托盘模式运行: no notification area"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "pending-update-install.json"));
  auto shown = app.handle().notifications().state();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "更新完成");
  EXPECT_EQ(shown[0]["body"], "已成功更新到 v2.1.0，应用已重新启动。");
  EXPECT_EQ(app.handle().state<AppState>()->pending_update_success.snapshot(), "2.1.0");
}

TEST_F(StartupTest, AFailedMainWindowEndsStartUpWithItsError) {
  app.handle().fail_next_window_builds("main", 1, "WebView2 unavailable");
  EXPECT_EQ(start({"vexlo"}), std::unexpected(std::string("WebView2 unavailable")));
  EXPECT_NE(log_text().find("[ERROR] 创建主面板失败: WebView2 unavailable"), std::string::npos);
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

TEST_F(StartupTest, TraySettingsRemembersTheEditorAndOpensTheSettingsTab) {
  auto editor = app.foreign(999);
  ASSERT_TRUE(start({"vexlo", "--hidden"}).has_value());
  auto& host = *app.handle().inner();
  auto page = host.attach_page("main");
  ASSERT_TRUE(app.handle().tray().click_item("settings").has_value());
  auto event = page->pop(1s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->name, "navigate");
  EXPECT_EQ(event->data(), "\"settings\"");
  ASSERT_TRUE(eventually([&] { return platform::foreground_window() == main()->native_handle(); }));
  auto target = app.handle().state<AppState>()->focus_target.snapshot();
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->hwnd, editor);
  host.detach_page(page);
}

}  // namespace
}  // namespace vexlo
