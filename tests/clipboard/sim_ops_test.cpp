/*
 * Exercises the operations that drive the simulated clipboard, keyboard and windows, and the state
 * they report. Tests act as another program or the user through run_sim_op, call the platform
 * functions as the app would, and compare both views through the "state" operation. Clipboard and
 * input are global to the process, so the fixture resets them around each test. An operation that
 * cannot be carried out returns an empty result, which the tests check as false.
 */
#include <gtest/gtest.h>

#include "clipboard/formats.hpp"
#include "platform/clipboard.hpp"
#include "platform/input.hpp"
#include "platform/process.hpp"
#include "platform/sim/clipboard_sim.hpp"
#include "platform/sim/machine.hpp"
#include "util/base64.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;

class SimOps : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset_clipboard();
    sim::reset_input();
  }
  void TearDown() override {
    sim::reset_clipboard();
    sim::reset_input();
    // Zero means the test made no window.
    if (window_) platform::destroy_window(window_);
  }
  // Takes a fresh snapshot on every call, so values kept from an earlier call do not follow later
  // changes.
  Json state(const std::string& key) { return (*sim::run_sim_op("state", Json::object()))["state"][key]; }
  platform::Hwnd window_ = 0;
};

TEST_F(SimOps, CopyOpsAndTheClipboardState) {
  const auto start = platform::clipboard_sequence_number();
  EXPECT_EQ(state("clipboard"), (Json{{"sequence", start}, {"open_by", nullptr}, {"owner", 0}, {"formats", Json::array()}}));
  ASSERT_TRUE(sim::run_sim_op("copy", Json{{"text", "hi"}}));
  auto clip = state("clipboard");
  EXPECT_EQ(clip["sequence"], start + 2);  // one move for the empty, one for the format
  // The text is UTF-16 little-endian with a terminating zero: two bytes each for h, i and the end.
  // The length 6 is given because the embedded zeros would otherwise cut the string short.
  EXPECT_EQ(clip["formats"], (Json::array({{{"id", 13}, {"name", "CF_UNICODETEXT"}, {"base64", base64_encode(std::string("h\0i\0\0\0", 6))}}})));

  ASSERT_TRUE(sim::run_sim_op("copy", Json{{"files", {"C:\\a.txt"}}, {"cut", true}}));
  clip = state("clipboard");
  EXPECT_EQ(clip["formats"][0]["id"], 15);
  EXPECT_EQ(clip["formats"][1]["name"], "Preferred DropEffect");
  // Registered formats get ids from 0xC000 up, apart from predefined ones such as 15, the file
  // list.
  EXPECT_GE(clip["formats"][1]["id"].get<int>(), 0xC000);

  const std::string html = "<b>x</b>";
  auto block = html_format_block(html);
  ASSERT_TRUE(sim::run_sim_op("copy", Json{{"formats", {{{"name", "HTML Format"}, {"base64", base64_encode(block)}}}}}));
  const auto html_id = state("clipboard")["formats"][0]["id"];
  // Format names ignore case, so registering the lower-case spelling returns the id already in
  // use.
  EXPECT_EQ(html_id, platform::register_clipboard_format("html format"));
  EXPECT_FALSE(sim::run_sim_op("copy", Json{{"png_base64", "***"}}));
  EXPECT_FALSE(sim::run_sim_op("copy", Json::object()));
}

TEST_F(SimOps, HoldClipboardMakesItBusyWithoutMovingTheSequence) {
  // The hold is long enough not to run out during the test; a hold of 0 ms ends it.
  ASSERT_TRUE(sim::run_sim_op("hold-clipboard", Json{{"ms", 60'000}}));
  EXPECT_EQ(state("clipboard")["open_by"], sim::kOtherProgramPid);
  EXPECT_FALSE(platform::open_clipboard(0));
  EXPECT_FALSE(sim::run_sim_op("copy", Json{{"text", "x"}}));
  ASSERT_TRUE(sim::run_sim_op("hold-clipboard", Json{{"ms", 0}}));
  EXPECT_TRUE(platform::open_clipboard(0));
  EXPECT_EQ(state("clipboard")["open_by"], platform::current_process_id());
  // Read while the clipboard is open, so the last check covers both reading data and closing.
  std::uint32_t before = platform::clipboard_sequence_number();
  (void)platform::get_clipboard_data(13);
  EXPECT_TRUE(platform::close_clipboard());
  EXPECT_EQ(platform::clipboard_sequence_number(), before);
}

TEST_F(SimOps, KeyOpPastesIntoAForeignForegroundWindow) {
  // The window belongs to another process and must be in front before the chord, since the paste
  // goes to the foreground window.
  platform::WindowInfo info;
  info.pid = 999;
  info.visible = true;
  window_ = platform::create_window(info);
  platform::set_foreground_window(window_);
  ASSERT_TRUE(sim::run_sim_op("copy", Json{{"text", "clip"}}));
  ASSERT_TRUE(sim::run_sim_op("key", Json{{"chord", "Ctrl+V"}}));
  EXPECT_EQ(state("pastes"), (Json::array({{{"hwnd", window_}, {"formats", {"CF_UNICODETEXT"}}, {"text", "clip"}}})));
  EXPECT_TRUE(state("input").empty());  // the user's keys are not synthetic input
  // 0xA0 is the left Shift key; pressing it must also make the general Shift key read as down.
  ASSERT_TRUE(sim::run_sim_op("key", Json{{"vk", 0xA0}, {"up", false}}));
  EXPECT_TRUE(platform::is_key_down(platform::kVkShift));
  EXPECT_FALSE(sim::run_sim_op("key", Json{{"chord", "Ctrl+Nope"}}));

  bool hooked = false;
  auto hook = platform::set_keyboard_hook([&](const platform::KeyEvent& e) {
    hooked |= e.injected && e.vk == platform::kVkV;
    // Returning false lets the event through, so the injected chord still reaches the window and
    // pastes.
    return false;
  });
  const platform::KeyInput keys[] = {{platform::kVkControl, false}, {platform::kVkV, false}, {platform::kVkV, true},
                                     {platform::kVkControl, true}};
  EXPECT_EQ(platform::send_input(keys), 4u);
  platform::unhook_keyboard_hook(hook);
  EXPECT_TRUE(hooked);
  // Entry 0 is the Ctrl press, so entry 1 is the V press.
  EXPECT_EQ(state("input")[1], (Json{{"vk", 0x56}, {"up", false}, {"target", window_}, {"accepted", true}}));
  // One paste came from the user's chord and one from send_input.
  EXPECT_EQ(state("pastes").size(), 2u);
}

}  // namespace
}  // namespace vexlo
