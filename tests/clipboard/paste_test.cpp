#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "app/dispatch.hpp"
#include "clipboard/paste.hpp"
#include "clipboard_fixture.hpp"
#include "platform/input.hpp"
#include "platform/process.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;

// A one-shot reaction to a foreground change: when `when` becomes the foreground, `then` takes it.
std::atomic<platform::Hwnd> g_steal_when{0};
std::atomic<platform::Hwnd> g_steal_then{0};

class Paste : public test::ClipboardApp {
 protected:
  void SetUp() override {
    test::ClipboardApp::SetUp();
    static const bool listening = [] {
      platform::add_foreground_listener([](platform::Hwnd, platform::Hwnd current) {
        if (current != 0 && current == g_steal_when.load()) {
          g_steal_when.store(0);
          platform::set_foreground_window(g_steal_then.load());
        }
      });
      return true;
    }();
    (void)listening;
    editor_ = add_foreign_window("Editor", 999);
    platform::set_foreground_window(editor_);
    // The panel opens over the editor and remembers it as the paste target.
    state().focus_target.lock()->emplace(FocusTarget{editor_, 999});
    ASSERT_TRUE(main_->show());
    ASSERT_EQ(platform::foreground_window(), main_->native_handle());
  }
  void TearDown() override {
    g_steal_when.store(0);
    for (auto hwnd : foreign_) platform::destroy_window(hwnd);
    test::ClipboardApp::TearDown();
  }
  platform::Hwnd add_foreign_window(const std::string& title, std::uint32_t pid) {
    platform::WindowInfo info;
    info.pid = pid;
    info.title = title;
    info.visible = true;
    info.rect = {100, 100, 900, 700};
    auto hwnd = platform::create_window(info);
    foreign_.push_back(hwnd);
    return hwnd;
  }
  CommandResult paste_item(const Json& payload) {
    return run_command(*find_command("paste_item"), payload, CommandContext{app(), "main"});
  }
  platform::Hwnd editor_ = 0;
  std::vector<platform::Hwnd> foreign_;
};

TEST_F(Paste, TheRememberedWindowReceivesCtrlVWithTheEntry) {
  auto result = paste_item(Json{{"content", "pasted text"}});
  ASSERT_TRUE(result) << result.error();
  auto pastes = sim::pastes_state();
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_EQ(pastes[0], (Json{{"hwnd", editor_}, {"formats", {"CF_UNICODETEXT"}}, {"text", "pasted text"}}));
  auto input = sim::input_state();
  ASSERT_EQ(input.size(), 4u);
  EXPECT_EQ(input[0], (Json{{"vk", 0x11}, {"up", false}, {"target", editor_}, {"accepted", true}}));
  EXPECT_EQ(input[3], (Json{{"vk", 0x11}, {"up", true}, {"target", editor_}, {"accepted", true}}));
  EXPECT_FALSE(*main_->is_visible());
  EXPECT_FALSE(state().paste_hide_active.load());
  bool navigated = false;
  while (auto e = events_->pop(std::chrono::milliseconds(0))) navigated |= e->name == "navigate" && e->data() == "\"clipboard\"";
  EXPECT_TRUE(navigated);
}

TEST_F(Paste, AChangedTargetSendsNoKeys) {
  // A quick paste into the window in front; the user switches windows while the panel is put away.
  auto intruder = add_foreign_window("Intruder", 555);
  platform::set_foreground_window(editor_);
  std::thread user([&] {
    while (!state().paste_hide_active.load()) std::this_thread::yield();
    platform::set_foreground_window(intruder);
  });
  auto result = paste_content_to_target(app(), "entry", "text", std::nullopt, false);
  user.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "BusinessError: 粘贴目标已变化，已取消按键发送；内容已复制到剪贴板");
  EXPECT_TRUE(sim::input_state().empty());
  EXPECT_TRUE(sim::pastes_state().empty());
  EXPECT_EQ(sim::clipboard_state()["formats"][0]["name"], "CF_UNICODETEXT");
  EXPECT_FALSE(state().paste_hide_active.load());
}

TEST_F(Paste, ATargetThatLosesTheForegroundAgainIsNotTypedInto) {
  auto intruder = add_foreign_window("Intruder", 555);
  platform::set_foreground_window(main_->native_handle());
  g_steal_when.store(editor_);
  g_steal_then.store(intruder);
  auto result = paste_item(Json{{"content", "entry"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "BusinessError: 无法定位粘贴目标：目标应用可能已关闭或拒绝切换焦点");
  EXPECT_TRUE(sim::input_state().empty());
}

TEST_F(Paste, OwnWindowTargetsOtherThanPasswordsAreRefused) {
  state().focus_target.lock()->emplace(FocusTarget{main_->native_handle(), platform::current_process_id()});
  state().pin_mode.store(true);
  auto result = paste_item(Json{{"content", "entry"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "BusinessError: 粘贴目标已变化，已取消按键发送；内容已复制到剪贴板");
  EXPECT_TRUE(*main_->is_visible());  // pin mode keeps the panel
}

TEST_F(Paste, WithoutATargetTheEntryStaysOnTheClipboard) {
  state().focus_target.lock()->reset();
  auto result = paste_item(Json{{"content", "entry"}, {"contentType", "text"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "BusinessError: 无法定位粘贴目标：目标应用可能已关闭或拒绝切换焦点");
  EXPECT_TRUE(sim::input_state().empty());
  EXPECT_FALSE(sim::clipboard_state()["formats"].empty());

  state().focus_target.lock()->emplace(FocusTarget{editor_, 999});
  platform::destroy_window(editor_);
  ASSERT_TRUE(main_->show());
  EXPECT_EQ(paste_item(Json{{"content", "entry"}}).error(),
            "BusinessError: 无法定位粘贴目标：目标应用可能已关闭或拒绝切换焦点");
}

// Which modifier a key is (0: none); the generic codes count as the left key.
int modifier_of(std::uint16_t vk) {
  using namespace platform;
  if (vk == kVkControl || vk == kVkLControl || vk == kVkRControl) return 1;
  if (vk == kVkShift || vk == kVkLShift || vk == kVkRShift) return 2;
  if (vk == kVkMenu || vk == kVkLMenu || vk == kVkRMenu) return 3;
  if (vk == kVkLWin || vk == kVkRWin) return 4;
  return 0;
}

// The first release in `events` that ends a chord of modifiers alone (two or more modifiers down and no
// other key pressed since the last of them went down) or a lone Shift, Alt or Win; empty when none does.
std::string chord_alone(const std::vector<std::uint16_t>& held, const std::vector<std::pair<std::uint16_t, bool>>& events) {
  std::set<int> down;
  for (auto vk : held) down.insert(modifier_of(vk));
  bool alone = false;  // the user's hotkey key came after their modifiers
  for (const auto& [vk, up] : events) {
    const int modifier = modifier_of(vk);
    if (!up) {
      alone = modifier != 0;
      if (modifier) down.insert(modifier);
      continue;
    }
    if (!modifier) continue;
    if (alone && (down.size() >= 2 || modifier >= 2)) return "release of " + std::to_string(vk);
    down.erase(modifier);
  }
  return {};
}

// Control goes down and an unassigned key is tapped before the held keys are let go, so that no release
// is a lone Alt or Win (a menu, the Start menu) or a chord with Control; a Control the user holds stays
// down for the next quick-paste digit, and every other key the user still holds is logically down again
// after the paste, so the next digit pressed with it is the same hotkey. Those keys go down again while
// the program's Control is down and the tap follows: neither Control's release nor the user's own
// release of the keys later is a chord of two modifiers alone (Alt+Shift and Ctrl+Shift switch the input
// language) or a lone Shift (many Chinese input methods switch between Chinese and English).
TEST_F(Paste, CtrlVIsTypedAroundTheModifiersTheUserHolds) {
  using platform::kVkControl, platform::kVkLControl, platform::kVkLMenu, platform::kVkLShift, platform::kVkLWin,
      platform::kVkRMenu, platform::kVkRShift, platform::kVkV;
  constexpr std::uint16_t kTap = 0xE8;
  const std::pair<std::uint16_t, bool> tap_down{kTap, false}, tap_up{kTap, true};
  struct Case {
    const char* held_by_user;
    std::vector<std::uint16_t> held;
    std::vector<std::pair<std::uint16_t, bool>> sent;  // vk, up
  } cases[] = {
      {"nothing", {}, {{kVkControl, false}, {kVkV, false}, {kVkV, true}, {kVkControl, true}}},
      {"Ctrl (Ctrl+2)", {kVkLControl}, {{kVkControl, false}, {kVkV, false}, {kVkV, true}}},
      {"Ctrl+Alt (Ctrl+Alt+2)", {kVkLControl, kVkLMenu},
       {{kVkControl, false}, tap_down, tap_up, {kVkLMenu, true}, {kVkV, false}, {kVkV, true}, {kVkLMenu, false},
        tap_down, tap_up}},
      {"Ctrl+Shift (Ctrl+Shift+2)", {kVkLControl, kVkLShift},
       {{kVkControl, false}, tap_down, tap_up, {kVkLShift, true}, {kVkV, false}, {kVkV, true}, {kVkLShift, false},
        tap_down, tap_up}},
      {"Shift, Ctrl not", {kVkLShift},
       {{kVkControl, false}, tap_down, tap_up, {kVkLShift, true}, {kVkV, false}, {kVkV, true}, {kVkLShift, false},
        tap_down, tap_up, {kVkControl, true}}},
      {"right Shift", {kVkRShift},
       {{kVkControl, false}, tap_down, tap_up, {kVkRShift, true}, {kVkV, false}, {kVkV, true}, {kVkRShift, false},
        tap_down, tap_up, {kVkControl, true}}},
      {"AltGr", {kVkRMenu},
       {{kVkControl, false}, tap_down, tap_up, {kVkRMenu, true}, {kVkV, false}, {kVkV, true}, {kVkRMenu, false},
        tap_down, tap_up, {kVkControl, true}}},
      {"Alt+Shift", {kVkLMenu, kVkLShift},
       {{kVkControl, false}, tap_down, tap_up, {kVkLShift, true}, {kVkLMenu, true}, {kVkV, false}, {kVkV, true},
        {kVkLMenu, false}, {kVkLShift, false}, tap_down, tap_up, {kVkControl, true}}},
      {"Win+Shift", {kVkLWin, kVkLShift},
       {{kVkControl, false}, tap_down, tap_up, {kVkLShift, true}, {kVkLWin, true}, {kVkV, false}, {kVkV, true},
        {kVkLWin, false}, {kVkLShift, false}, tap_down, tap_up, {kVkControl, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held_by_user);
    sim::reset_input();
    ASSERT_TRUE(main_->show());
    for (auto vk : c.held) sim::user_key(vk, false);
    ASSERT_TRUE(paste_item(Json{{"content", "a"}}));
    std::vector<std::pair<std::uint16_t, bool>> sent;
    for (const auto& e : sim::input_state()) sent.emplace_back(e["vk"].get<std::uint16_t>(), e["up"].get<bool>());
    EXPECT_EQ(sent, c.sent);
    // Whatever the table says: no release of the paste, nor the user's own release of what they hold
    // afterwards, ends a chord of modifiers alone.
    auto with_user_release = sent;
    for (auto vk : c.held) with_user_release.emplace_back(vk, true);
    EXPECT_EQ(chord_alone(c.held, with_user_release), "");
    for (std::uint16_t vk : {kVkLControl, kVkLMenu, kVkRMenu, kVkLShift, kVkRShift, kVkLWin, kVkV, kTap})
      EXPECT_EQ(platform::is_key_down(vk), sim::user_holds(vk)) << "key " << vk << " is logically as the user holds it";
    EXPECT_EQ(platform::is_key_down(kVkControl), sim::user_holds(kVkLControl));
  }
  // The check itself: the sequences the paste used to send are caught.
  EXPECT_NE(chord_alone({kVkLShift}, {{kVkControl, false}, {kVkLShift, true}}), "");  // head: Ctrl+Shift
  EXPECT_NE(chord_alone({kVkLMenu, kVkLShift}, {{kVkLMenu, false}, {kVkControl, false}, {kVkControl, true},
                                                {kVkLShift, false}, {kVkLMenu, true}, {kVkLShift, true}}),
            "");  // tail: Alt+Shift
}

TEST_F(Paste, RefusedKeysAreLetGo) {
  sim::limit_next_send_input(2);
  auto result = paste_item(Json{{"content", "b"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "BusinessError: 粘贴按键发送失败，请检查目标应用权限；内容已复制到剪贴板");
  EXPECT_FALSE(platform::is_key_down(platform::kVkControl));
  EXPECT_FALSE(platform::is_key_down(platform::kVkV));
}

TEST_F(Paste, QuickPasteTypesIntoTheWindowInFrontWithoutRefocus) {
  platform::set_foreground_window(editor_);
  ASSERT_TRUE(paste_content_to_target(app(), "quick", "text", std::nullopt, false));
  EXPECT_EQ(sim::pastes_state()[0]["text"], "quick");
}

TEST_F(Paste, SensitivePasteMarksTheClipboard) {
  ASSERT_TRUE(paste_content_to_target(app(), "secret", std::nullopt, std::nullopt, true));
  auto formats = sim::clipboard_state()["formats"];
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0]["name"], "ExcludeClipboardContentFromMonitorProcessing");
  EXPECT_EQ(state().sensitive_clipboard.lock()->sequence, platform::clipboard_sequence_number());
}

}  // namespace
}  // namespace vexlo
