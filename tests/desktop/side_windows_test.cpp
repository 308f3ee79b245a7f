#include <gtest/gtest.h>

#include "app/dispatch.hpp"
#include "desktop/caption_strip.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/focus.hpp"
#include "desktop/main_window.hpp"
#include "desktop/registry.hpp"
#include "desktop/side_windows.hpp"
#include "desktop/window_builder.hpp"
#include "platform/process.hpp"
#include "platform/sim/token_sim.hpp"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::DesktopApp;
using test::eventually;
using test::FakeDesktopClock;

class SideWindowsTest : public ::testing::Test {
 protected:
  FakeDesktopClock clock;
  DesktopApp app;

  CommandResult call(const char* command, const fw::Json& args = fw::Json::object(), const char* label = "main") {
    auto* entry = find_command(command);
    EXPECT_NE(entry, nullptr) << command;
    if (!entry) return std::unexpected("unbound");
    return run_command(*entry, args, CommandContext{app.handle(), label});
  }
  std::optional<PanelPosition> position_of(const std::string& label) {
    auto window = app.handle().get_window(label);
    if (!window) return std::nullopt;
    auto p = window->outer_position();
    return p ? std::optional<PanelPosition>(PanelPosition{p->x, p->y}) : std::nullopt;
  }
};

struct ReturnCase {
  const char* name;
  // What happens to the remembered window while the password manager is open.
  enum { Stays, Closed, HandleReused } fate;
  bool restored;
};

TEST_F(SideWindowsTest, ClosingThePasswordManagerReturnsTheFocusOnlyToTheSameLiveWindow) {
  const ReturnCase cases[] = {
      {"still open in its process", ReturnCase::Stays, true},
      {"closed meanwhile", ReturnCase::Closed, false},
      {"handle reused by another process", ReturnCase::HandleReused, false},
  };
  for (const auto& c : cases) {
    auto editor = app.foreign(999);
    call("open_passwords_window");
    auto passwords = app.handle().get_window("passwords");
    ASSERT_TRUE(passwords) << c.name;
    EXPECT_EQ(platform::foreground_window(), passwords->native_handle()) << c.name;
    // The user clicks another program before closing the password manager through its hotkey: the
    // foreground belongs to that program, so the switch needs the attached input.
    auto other = app.foreign(777);
    platform::Hwnd reused = 0;
    if (c.fate != ReturnCase::Stays) platform::destroy_window(editor);
    if (c.fate == ReturnCase::HandleReused) reused = *sim::add_foreign_window(555, "reuse", {0, 0, 300, 300}, editor);
    if (c.fate == ReturnCase::HandleReused) platform::set_foreground_window(other);

    EXPECT_TRUE(call("close_passwords_window").has_value());
    EXPECT_EQ(app.handle().get_window("passwords"), nullptr) << c.name;
    EXPECT_EQ(platform::foreground_window(), c.restored ? editor : other) << c.name;
    EXPECT_FALSE(app.state().passwords_return_target.snapshot().has_value()) << c.name;
    // A second close restores nothing more.
    platform::set_foreground_window(other);
    call("close_passwords_window");
    EXPECT_EQ(platform::foreground_window(), other) << c.name;
    for (auto hwnd : {editor, other, reused}) platform::destroy_window(hwnd);
  }
}

TEST_F(SideWindowsTest, PasswordManagerFallsBackToTheFocusTargetAndRemembersItsPosition) {
  auto editor = app.foreign(999);
  ASSERT_TRUE(create_main_window(app.handle()).has_value());
  capture_focus_target(app.handle());
  // Opened from the focused panel: the foreground is ours, the focus target is used.
  (void)app.handle().get_window("main")->set_focusable(true);
  (void)app.handle().get_window("main")->show();
  (void)app.handle().get_window("main")->set_focus();
  show_passwords_window(app.handle());
  EXPECT_EQ(app.state().passwords_return_target.snapshot()->hwnd, editor);
  EXPECT_FALSE(app.handle().get_window("main")->is_visible().value()) << "the panel is hidden";
  EXPECT_EQ(position_of("passwords"), (PanelPosition{700, 200})) << "middle of the work area";
  (void)app.handle().get_window("passwords")->set_position({40, 50});
  // A close request from the system is turned into the same restore.
  ASSERT_TRUE(app.handle().get_window("passwords")->close().has_value());
  app.drain();
  EXPECT_EQ(app.handle().get_window("passwords"), nullptr);
  EXPECT_EQ(platform::foreground_window(), editor);
  show_passwords_window(app.handle());
  EXPECT_EQ(position_of("passwords"), (PanelPosition{40, 50}));
}

TEST_F(SideWindowsTest, ForcedForegroundNeedsTheAttachedInputAndRestoresAMinimisedWindow) {
  auto target = app.foreign(999);
  auto front = app.foreign(777);
  EXPECT_FALSE(platform::win_set_foreground_window(target)) << "refused by the foreground lock";
  platform::update_window(target, [](platform::WindowInfo& w) { w.minimized = true; });
  EXPECT_TRUE(force_foreground_window(target));
  EXPECT_EQ(platform::foreground_window(), target);
  EXPECT_FALSE(platform::is_iconic(target));
  EXPECT_EQ(clock.sleeps(), (std::vector<std::int64_t>{80}));
  clock.clear();
  EXPECT_TRUE(force_foreground_window(target)) << "already in front";
  EXPECT_TRUE(clock.sleeps().empty());
  platform::destroy_window(front);
  EXPECT_FALSE(force_foreground_window(front));
  // Every attachment was undone: the lock holds again.
  auto third = app.foreign(666);
  EXPECT_FALSE(platform::win_set_foreground_window(target));
  platform::destroy_window(third);
}

TEST_F(SideWindowsTest, DiagnosticsWindowOpensCentredThenWhereItWasClosed) {
  EXPECT_TRUE(call("open_diagnostics_window").has_value());
  auto diagnostics = app.handle().get_window("diagnostics");
  ASSERT_TRUE(diagnostics);
  EXPECT_EQ(position_of("diagnostics"), (PanelPosition{690, 170}));
  EXPECT_TRUE(diagnostics->is_visible().value());
  EXPECT_EQ(diagnostics->config().title, "诊断恢复");
  (void)diagnostics->set_position({100, 200});
  EXPECT_TRUE(call("close_diagnostics_window").has_value());
  EXPECT_EQ(app.handle().get_window("diagnostics"), nullptr);
  EXPECT_TRUE(call("open_diagnostics_window").has_value());
  EXPECT_EQ(position_of("diagnostics"), (PanelPosition{100, 200}));
  // A remembered place no longer fully visible is pulled into the work area.
  (void)app.handle().get_window("diagnostics")->set_position({1700, 900});
  call("close_diagnostics_window");
  call("open_diagnostics_window");
  EXPECT_EQ(position_of("diagnostics"), (PanelPosition{1380, 340}));
}

TEST_F(SideWindowsTest, DiagnosticsBuildIsTriedThreeTimesThenThePanelComesBack) {
  ASSERT_TRUE(create_main_window(app.handle()).has_value());
  app.handle().fail_next_window_builds("diagnostics", 3, "webview failed");
  auto result = call("open_diagnostics_window");
  EXPECT_EQ(result, std::unexpected(std::string("webview failed")));
  EXPECT_EQ(clock.sleeps(), (std::vector<std::int64_t>{500, 500}));
  auto main = app.handle().get_window("main");
  EXPECT_TRUE(main->is_visible().value()) << "the panel is shown without focus";
  EXPECT_NE(platform::foreground_window(), main->native_handle());
  // Two failures, then the third attempt builds it.
  clock.clear();
  app.handle().fail_next_window_builds("diagnostics", 2, "webview failed");
  EXPECT_TRUE(call("open_diagnostics_window").has_value());
  EXPECT_TRUE(app.handle().get_window("diagnostics"));
  EXPECT_EQ(clock.sleeps(), (std::vector<std::int64_t>{500, 500}));
}

TEST_F(SideWindowsTest, PinModeReachesTheSideWindowsAndEveryPage) {
  ASSERT_TRUE(create_main_window(app.handle()).has_value());
  auto notes = *app.handle().build_window(window_config(kNotesWindowSpec, false));
  auto& host = *app.handle().inner();
  auto main_page = host.attach_page("main");
  auto notes_page = host.attach_page("notes");
  for (bool enabled : {true, false}) {
    auto result = call("set_pin_mode", {{"enabled", enabled}}, "notes");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, OrderedJson(enabled));
    EXPECT_EQ(call("get_pin_mode")->get<bool>(), enabled);
    EXPECT_EQ(notes->is_always_on_top().value(), enabled);
    EXPECT_TRUE(app.handle().get_window("main")->is_always_on_top().value()) << "the panel stays on top";
    for (auto& page : {main_page, notes_page}) {
      auto event = page->pop(1s);
      ASSERT_TRUE(event.has_value());
      EXPECT_EQ(event->name, "pin-mode-changed");
      EXPECT_EQ(event->data(), enabled ? "true" : "false");
    }
  }
  host.detach_page(main_page);
  host.detach_page(notes_page);
}

TEST_F(SideWindowsTest, ResetPanelPositionCentresOnThePrimaryAndShowsAHiddenPanel) {
  ASSERT_TRUE(create_main_window(app.handle()).has_value());
  *app.state().panel_position.lock() = PanelPosition{5, 5};
  app.state().settings.lock()->summon_position = "remember";
  platform::set_cursor_pos({1200, 800});
  EXPECT_TRUE(call("reset_panel_position").has_value());
  EXPECT_EQ(app.state().panel_position.snapshot(), (PanelPosition{1200, 400})) << "stored anew by the show";
  auto main = app.handle().get_window("main");
  EXPECT_TRUE(main->is_visible().value());
  EXPECT_EQ(position_of("main"), (PanelPosition{1200, 400})) << "placed again by summonPosition, at the cursor";
  EXPECT_TRUE(call("reset_panel_position").has_value());
  EXPECT_EQ(position_of("main"), (PanelPosition{750, 200})) << "visible: only moved to the middle";
}

TEST_F(SideWindowsTest, CaptionBitsAreStrippedOnceAndOnlyThem) {
  auto notes = *app.handle().build_window(window_config(kNotesWindowSpec, false));
  (void)notes->show();
  auto hwnd = notes->native_handle();
  auto before = platform::get_window_long_ptr(hwnd, platform::kGwlStyle);
  ASSERT_TRUE(before & platform::kWsCaption);
  for (int i = 0; i < 3; ++i) request_caption_strip(hwnd);
  request_caption_strip(0);
  ASSERT_TRUE(eventually([&] { return (platform::get_window_long_ptr(hwnd, platform::kGwlStyle) & platform::kWsCaption) == 0; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(platform::get_window_long_ptr(hwnd, platform::kGwlStyle), before & ~std::uintptr_t{platform::kWsCaption});
  EXPECT_EQ(platform::window_info(hwnd)->frame_changes, 1u);
  // A window gone before the worker's turn is skipped.
  (void)notes->destroy();
  request_caption_strip(hwnd);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(platform::window_info(hwnd)->frame_changes, 1u);
}

TEST_F(SideWindowsTest, DisplayWatchPullsWindowsBackAfterAMonitorIsUnplugged) {
  sim::monitors_op({{"monitors",
                     {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"work", {0, 0, 1920, 1040}}},
                      {{"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 1024}}}}});
  ASSERT_TRUE(create_main_window(app.handle()).has_value());
  (void)app.handle().get_window("main")->set_position({2500, 100});
  auto last = read_display_topology();
  EXPECT_EQ(last.monitor_count, 2);
  EXPECT_EQ(display_watch_pass(app.handle(), last), 0) << "nothing changed";
  sim::monitors_op({{"monitors", {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"work", {0, 0, 1920, 1040}}}}}});
  EXPECT_EQ(display_watch_pass(app.handle(), last), 1);
  EXPECT_EQ(position_of("main"), (PanelPosition{1500, 100}));
  EXPECT_EQ(last.monitor_count, 1);
}

TEST(VirtualMachineCheck, ReadsTheFirmwareStringsFromTheRegistry) {
  // Each test program runs on a machine of its own, so the values written here stay in this program.
  const std::string bios = "HARDWARE\\DESCRIPTION\\System\\BIOS";
  sim::set_token_state({.elevated = true});
  ASSERT_TRUE(reg_write_string(Hive::LocalMachine, bios, "SystemProductName", "Surface Laptop"));
  EXPECT_FALSE(is_virtual_machine());
  ASSERT_TRUE(reg_write_string(Hive::LocalMachine, bios, "SystemManufacturer", "innotek GmbH"));
  EXPECT_TRUE(is_virtual_machine());
  reg_write_string(Hive::LocalMachine, bios, "SystemManufacturer", std::nullopt);
  reg_write_string(Hive::LocalMachine, bios, "SystemProductName", std::nullopt);
  sim::set_token_state({});
}

TEST(VirtualMachineCheck, KnownHypervisorsAndOpaqueWindows) {
  EXPECT_TRUE(is_virtual_machine_from("Microsoft Corporation", "Virtual Machine", ""));
  EXPECT_TRUE(is_virtual_machine_from("MICROSOFT", "virtual MACHINE 7", ""));
  EXPECT_FALSE(is_virtual_machine_from("Microsoft Corporation", "Surface Laptop", ""));
  EXPECT_TRUE(is_virtual_machine_from("Dell", "OptiPlex", "Hyper-V UEFI Release"));
  EXPECT_TRUE(is_virtual_machine_from("", "VMware7,1", ""));
  EXPECT_TRUE(is_virtual_machine_from("innotek GmbH", "", ""));
  EXPECT_TRUE(is_virtual_machine_from("", "Standard PC (Q35 + ICH9, 2009) QEMU", ""));
  EXPECT_FALSE(is_virtual_machine_from("", "", ""));
  auto vm = window_config(kPasswordsWindowSpec, true);
  EXPECT_FALSE(vm.transparent);
  EXPECT_EQ(vm.background_color, (fw::Rgba{22, 22, 26, 255}));
  auto plain = window_config(kPasswordsWindowSpec, false);
  EXPECT_TRUE(plain.transparent);
  EXPECT_EQ(plain.background_color, (fw::Rgba{22, 22, 26, 0}));
  EXPECT_EQ(plain.url, "index.html?window=passwords#/passwords-window");
  EXPECT_FALSE(plain.skip_taskbar);
  EXPECT_TRUE(plain.shadow);
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

TEST_F(SideWindowsTest, RestartingThePanelKeepsTheProgramAndTheNotesWindow) {
  ASSERT_TRUE(create_main_window(app.handle()).has_value());
  auto old_main = app.handle().get_window("main");
  EXPECT_TRUE(call("restart_panel_window").has_value());
  app.drain();
  auto main = app.handle().get_window("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(old_main->alive());
  EXPECT_NE(main->native_handle(), old_main->native_handle());
  ASSERT_TRUE(eventually([&] { return main->is_visible().value_or(false); })) << "shown without focus";
  {
    auto& inner = *app.handle().inner();
    std::lock_guard lock(inner.loop_mutex);
    EXPECT_FALSE(inner.loop_ended) << "the panel was the only window, yet the program goes on";
  }
  // A failed rebuild leaves no panel and still answers null.
  app.handle().fail_next_window_builds("main", 1, "webview failed");
  auto notes = *app.handle().build_window(window_config(kNotesWindowSpec, false));
  EXPECT_TRUE(call("restart_panel_window").has_value());
  EXPECT_EQ(app.handle().get_window("main"), nullptr);
  EXPECT_TRUE(notes->alive());
}

}  // namespace
}  // namespace vexlo
