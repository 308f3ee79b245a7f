/*
 * Exercises the global shortcuts end to end: settings go through register_hotkeys, simulated key
 * presses reach the app's handler, and the effects are read back from windows, events, pastes and
 * notifications. The third argument of register_hotkeys selects strict mode, where a bad or taken
 * shortcut fails the call, or lenient mode, where it is skipped. Tests that press keys register
 * first, because a chord acts only through the shortcuts held at that moment. Quick paste finishes
 * on another thread, so its results are polled for rather than read at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "core/clock.hpp"
#include "core/settings.hpp"
#include "clipboard/hotkeys.hpp"
#include "clipboard_fixture.hpp"
#include "platform/input.hpp"
#include "platform/sim/windows_state.hpp"
#include "platform/windows.hpp"

namespace vexlo {
namespace {

using namespace std::chrono_literals;

// Adds to the clipboard fixture the shortcut handler and a list of foreign windows that stand in
// for other programs and are destroyed after each test.
class ShortcutKeys : public test::ClipboardApp {
 protected:
  void SetUp() override {
    test::ClipboardApp::SetUp();
    // The base SetUp has to run first, as the handler works on the app handle. The lambda captures
    // its own copy of that handle, so it doesn't depend on this local variable.
    fw::AppHandle app = handle_;
    app.shortcuts().set_handler(
        [app](const fw::Shortcut& s, fw::ShortcutState st) { handle_shortcut_event(app, s, st); });
  }
  void TearDown() override {
    // The foreign windows go before the base fixture is torn down.
    for (auto hwnd : foreign_) platform::destroy_window(hwnd);
    test::ClipboardApp::TearDown();
  }
  // A set makes comparisons independent of the order in which the service lists its shortcuts.
  std::set<std::string> service_registered() {
    auto list = app().shortcuts().registered();
    return {list.begin(), list.end()};
  }
  // Another program's window, activated by the user.
  platform::Hwnd add_foreground_editor() {
    auto hwnd = sim::add_foreign_window(999, "Editor", {100, 100, 900, 700});
    EXPECT_TRUE(hwnd) << hwnd.error();
    foreign_.push_back(hwnd.value_or(0));
    return hwnd.value_or(0);
  }
  // Quick paste runs on a thread of its own: wait until the window in front got its Ctrl+V.
  nlohmann::json wait_for_pastes(std::size_t count) {
    // Polls for up to about 3 seconds (300 times 10 ms). On timeout it returns whatever has
    // arrived, so the caller must check the size before looking at an entry.
    for (int i = 0; i < 300; ++i) {
      auto pastes = sim::pastes_state();
      if (pastes.size() >= count) return pastes;
      std::this_thread::sleep_for(10ms);
    }
    return sim::pastes_state();
  }
  std::vector<platform::Hwnd> foreign_;
};

TEST_F(ShortcutKeys, DefaultsRegisterEveryShortcutWithItsAction) {
  ASSERT_TRUE(register_hotkeys(app(), AppSettings{}, true));
  EXPECT_EQ(service_registered().size(), 14u);
  auto registered = state().registered_hotkeys.snapshot();
  // Two spellings are in play: registered_hotkeys uses the short form, such as "alt+v", while the
  // action map and the service use key codes, such as "ctrl+alt+Digit2".
  EXPECT_TRUE(registered.contains("alt+v"));
  EXPECT_TRUE(registered.contains("ctrl+alt+3"));
  auto actions = state().hotkey_actions.snapshot();
  ASSERT_TRUE(actions.contains("ctrl+alt+Digit2"));
  EXPECT_EQ(actions["ctrl+alt+Digit2"].kind, HotkeyAction::Kind::QuickPaste);
  EXPECT_EQ(actions["ctrl+alt+Digit2"].index, 2);
  EXPECT_TRUE(actions["ctrl+alt+Digit2"].pinned);
  EXPECT_EQ(actions["alt+Digit2"].view, "favorites");
}

TEST_F(ShortcutKeys, BadEntriesFailStrictAndAreSkippedLeniently) {
  struct Case {
    const char* name;
    void (*edit)(AppSettings&);
    const char* strict_error;
    std::size_t lenient_count;  // registered after a lenient run
  };
  // Each edit spoils one of the 14 default shortcuts, so a lenient run keeps 13. Array indexes
  // start at 0 but the labels in messages start at 1: quick_paste_hotkeys[1] is reported as number
  // 2.
  const Case cases[] = {
      {"same combination written differently", [](AppSettings& s) { s.clipboard_hotkey = " alt + v"; },
       "BusinessError: 快捷键冲突：剪贴板快捷键 与其他设置使用了  alt + v", 13},
      {"unparsable slot", [](AppSettings& s) { s.quick_paste_hotkeys[3] = "Ctrl+Nope"; },
       "快捷键格式无效：Ctrl+Nope", 13},
      {"slot equal to another slot", [](AppSettings& s) { s.quick_paste_hotkeys[1] = "Control+1"; },
       "BusinessError: 快捷键冲突：快速粘贴第 2 条 与其他设置使用了 Control+1", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings settings;
    c.edit(settings);
    auto strict = register_hotkeys(app(), settings, true);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), c.strict_error);
    // From the second case on, the previous lenient run has left 13 shortcuts registered, so this
    // also checks that a failed strict run clears earlier registrations.
    EXPECT_TRUE(service_registered().empty());
    ASSERT_TRUE(register_hotkeys(app(), settings, false));
    EXPECT_EQ(service_registered().size(), c.lenient_count);
    EXPECT_TRUE(state().registered_hotkeys.snapshot().contains("alt+v"));
  }
}

TEST_F(ShortcutKeys, AShortcutHeldByAnotherProgram) {
  // The settings are valid here; the refusal comes from the service. The strict run must then
  // leave neither registrations nor actions behind, not even for the shortcuts that were free.
  app().shortcuts().reserve_by_other_program("alt+KeyV");
  auto strict = register_hotkeys(app(), AppSettings{}, true);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), "BusinessError: 面板快捷键注册失败：Alt+V，可能已被其他程序占用（快捷键已被占用: Alt+V）");
  EXPECT_TRUE(service_registered().empty());
  EXPECT_TRUE(state().hotkey_actions.snapshot().empty());

  ASSERT_TRUE(register_hotkeys(app(), AppSettings{}, false));
  EXPECT_EQ(service_registered().size(), 13u);
  EXPECT_FALSE(state().registered_hotkeys.snapshot().contains("alt+v"));
}

TEST_F(ShortcutKeys, QuickPasteOffIgnoresTheSlotsAndBlanksAreAbsent) {
  AppSettings settings;
  settings.quick_paste_enabled = false;
  // Strict mode would report this duplicate if the slots were still examined, so success shows
  // that they are skipped entirely.
  settings.quick_paste_hotkeys[0] = "Alt+V";  // would conflict with the panel hotkey
  settings.notes_hotkey = "   ";
  ASSERT_TRUE(register_hotkeys(app(), settings, true));
  EXPECT_EQ(service_registered(), (std::set<std::string>{"alt+KeyV", "alt+Digit1", "alt+Digit2", "alt+Digit3",
                                                          "alt+Digit5"}));
}

TEST_F(ShortcutKeys, ThePanelHotkeyShowsThenHidesThePanel) {
  ASSERT_TRUE(register_hotkeys(app(), AppSettings{}, false));
  ASSERT_TRUE(sim::user_chord("Alt+V"));
  EXPECT_TRUE(*main_->is_visible());
  ASSERT_TRUE(sim::user_chord("Alt+V"));
  EXPECT_FALSE(*main_->is_visible());
}

TEST_F(ShortcutKeys, APressRightAfterAnOutsideClickHideIsIgnored) {
  ASSERT_TRUE(register_hotkeys(app(), AppSettings{}, false));
  // The two offsets bracket the ignore period: a press 300 ms after the hide does nothing, and one
  // after 450 ms shows the panel again.
  state().panel_hidden_at.store(now_unix_ms() - 300);
  ASSERT_TRUE(sim::user_chord("Alt+V"));
  EXPECT_FALSE(*main_->is_visible());
  state().panel_hidden_at.store(now_unix_ms() - 450);
  ASSERT_TRUE(sim::user_chord("Alt+V"));
  EXPECT_TRUE(*main_->is_visible());
}

TEST_F(ShortcutKeys, AViewHotkeyOpensThePanelOnItsTabOrSwitchesTheTab) {
  ASSERT_TRUE(register_hotkeys(app(), AppSettings{}, false));
  // Reading takes the recorded events out, which is why the later check expects "snippets" alone
  // and not "favorites" as well. This first call sets the starting point.
  events("navigate");
  ASSERT_TRUE(sim::user_chord("Alt+2"));
  for (int i = 0; i < 100 && !*main_->is_visible(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*main_->is_visible());
  EXPECT_EQ(events("navigate"), std::vector<nlohmann::json>{"favorites"});
  ASSERT_TRUE(sim::user_chord("Alt+3"));
  EXPECT_EQ(events("navigate"), std::vector<nlohmann::json>{"snippets"});
  EXPECT_TRUE(*main_->is_visible());
}

TEST_F(ShortcutKeys, ThePasswordsHotkeyOpensThenClosesTheVaultAndGivesTheFocusBack) {
  ASSERT_TRUE(register_hotkeys(app(), AppSettings{}, false));
  // The editor must be in front before the vault opens, since it is the window that should get the
  // focus back at the end.
  auto editor = add_foreground_editor();
  ASSERT_TRUE(sim::user_chord("Alt+5"));
  auto passwords = app().get_window("passwords");
  ASSERT_TRUE(passwords);
  EXPECT_TRUE(*passwords->is_visible());
  ASSERT_TRUE(sim::user_chord("Alt+5"));
  // Closing removes the window altogether, unlike the panel, which is only hidden.
  EXPECT_EQ(app().get_window("passwords"), nullptr);
  EXPECT_EQ(platform::foreground_window(), editor);
}

TEST_F(ShortcutKeys, QuickPasteSlotsPasteTheNthEntryOfTheirKindIntoTheWindowInFront) {
  struct Case {
    const char* chord;
    const char* expected;
  };
  const Case cases[] = {{"Ctrl+1", "newest"}, {"Ctrl+2", "second"}, {"Ctrl+Alt+2", "older pin"}};
  // Larger numbers are newer. Unpinned entries rank 3000, 2000, 1000, so Ctrl+2 gives "second";
  // pinned ones rank 600, 500, so Ctrl+Alt+2 gives "older pin".
  test::insert_history(db(), "oldest", "text", 1000);
  test::insert_history(db(), "second", "text", 2000);
  test::insert_history(db(), "newest", "text", 3000);
  test::insert_history(db(), "older pin", "text", 500, 1);
  test::insert_history(db(), "newer pin", "text", 600, 1);
  ASSERT_TRUE(register_hotkeys(app(), AppSettings{}, false));
  auto editor = add_foreground_editor();
  // The recorded pastes accumulate over the cases, so the expected total grows by one each time
  // and the last element belongs to the current chord.
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chord);
    ASSERT_TRUE(sim::user_chord(c.chord));
    auto pastes = wait_for_pastes(++count);
    ASSERT_EQ(pastes.size(), count);
    EXPECT_EQ(pastes.back()["hwnd"], editor);
    EXPECT_EQ(pastes.back()["text"], c.expected);
  }
}

// Ctrl+Alt held over 1, then 2: the first paste's keys leave Alt logically down again, so the 2 is the
// second pinned entry's hotkey too, not Ctrl+2 (the history's second entry).
TEST_F(ShortcutKeys, HeldModifiersPasteOnePinnedEntryAfterAnother) {
  // The unpinned entries make a mix-up visible: if Alt were lost, the second paste would be
  // "second" instead of "older pin".
  test::insert_history(db(), "second", "text", 2000);
  test::insert_history(db(), "newest", "text", 3000);
  test::insert_history(db(), "older pin", "text", 500, 1);
  test::insert_history(db(), "newer pin", "text", 600, 1);
  ASSERT_TRUE(register_hotkeys(app(), AppSettings{}, false));
  add_foreground_editor();
  // The second argument is false for a press and true for a release. Both modifiers stay held
  // until after the second paste.
  sim::user_key(platform::kVkLControl, false);
  sim::user_key(platform::kVkLMenu, false);
  sim::user_key('1', false);
  sim::user_key('1', true);
  ASSERT_EQ(wait_for_pastes(1).size(), 1u);
  // The paste's last keys follow its Ctrl+V on the quick-paste thread.
  for (int i = 0; i < 300 && !platform::is_key_down(platform::kVkMenu); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(platform::is_key_down(platform::kVkMenu)) << "the held Alt is down again after the paste";
  sim::user_key('2', false);
  sim::user_key('2', true);
  auto pastes = wait_for_pastes(2);
  // Releasing before the size assertion means that a failure there doesn't leave the modifiers
  // held.
  sim::user_key(platform::kVkLMenu, true);
  sim::user_key(platform::kVkLControl, true);
  ASSERT_EQ(pastes.size(), 2u);
  EXPECT_EQ(pastes[0]["text"], "newer pin");
  EXPECT_EQ(pastes[1]["text"], "older pin");
}

TEST_F(ShortcutKeys, AnEmptySlotDoesNothingAndAFailedReadIsReported) {
  test::insert_history(db(), "only", "text", 1000);
  ASSERT_TRUE(register_hotkeys(app(), AppSettings{}, false));
  add_foreground_editor();
  ASSERT_TRUE(sim::user_chord("Ctrl+3"));  // no third entry
  // The absence of a paste can't be polled for, so the test gives the quick-paste thread a fixed
  // time in which a wrong paste would show up.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(sim::pastes_state().empty());
  EXPECT_TRUE(app().notifications().state().empty());

  // A database failure is logged and shown with the slot's label.
  test::exec(*state().db.lock(), "DROP TABLE clipboard_history");
  // The lock taken for dropping the table was a temporary that ended with its statement, so it is
  // no longer held when the quick-paste thread reads the database.
  ASSERT_TRUE(sim::user_chord("Ctrl+Alt+1"));
  for (int i = 0; i < 300 && app().notifications().state().empty(); ++i) std::this_thread::sleep_for(10ms);
  auto shown = app().notifications().state();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "快速粘贴失败");
  // Only the start is compared, because the rest is the database's own error text.
  EXPECT_TRUE(shown[0]["body"].get<std::string>().starts_with("置顶第 1 条：数据库错误: ")) << shown[0]["body"];
  EXPECT_TRUE(sim::pastes_state().empty());
}

}  // namespace
}  // namespace vexlo
