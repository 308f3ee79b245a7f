#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "clipboard/mouse_hook.hpp"
#include "clipboard/win_v.hpp"
#include "clipboard_fixture.hpp"
#include "platform/process.hpp"

namespace vexlo {
namespace {

class WinV : public test::ClipboardApp {
 protected:
  void SetUp() override {
    test::ClipboardApp::SetUp();
    reset_win_v_signal_sender_for_tests();
    signals_ = std::make_shared<SignalChannel>();
    ASSERT_TRUE(set_win_v_signal_sender(signals_));
    // Installed first, so it is asked last: it sees what our hook lets through.
    recorder_ = platform::set_keyboard_hook([this](const platform::KeyEvent& e) {
      if (!e.injected) passed_.push_back(e);
      return false;
    });
    hook_ = platform::set_keyboard_hook(keyboard_hook_proc);
    platform::WindowInfo editor;
    editor.pid = 999;
    editor.visible = true;
    editor.rect = {0, 0, 500, 500};
    editor_ = platform::create_window(editor);
    platform::set_foreground_window(editor_);
  }
  void TearDown() override {
    platform::unhook_keyboard_hook(hook_);
    platform::unhook_keyboard_hook(recorder_);
    reset_win_v_signal_sender_for_tests();
    WINV_TAKEOVER_ENABLED.store(false);
    platform::destroy_window(editor_);
    test::ClipboardApp::TearDown();
  }
  bool v_down_passed() {
    for (const auto& e : passed_)
      if (e.vk == platform::kVkV && !e.up) return true;
    return false;
  }
  std::shared_ptr<SignalChannel> signals_;
  std::uint64_t recorder_ = 0, hook_ = 0;
  platform::Hwnd editor_ = 0;
  std::vector<platform::KeyEvent> passed_;
};

TEST_F(WinV, OnlyWinVIsTakenOverAndOnlyWhileTheSettingIsOn) {
  struct Case {
    const char* chord;
    bool enabled;
    bool taken;
  } cases[] = {{"Win+V", true, true},  {"Win+Shift+V", true, true}, {"V", true, false},
               {"Ctrl+V", true, false}, {"Alt+V", true, false},      {"Win+V", false, false}};
  for (const auto& c : cases) {
    WINV_TAKEOVER_ENABLED.store(c.enabled);
    passed_.clear();
    sim::reset_input();
    KEYBOARD_HOOK_HEARTBEAT.store(0);
    ASSERT_TRUE(sim::user_chord(c.chord));
    EXPECT_EQ(signals_->try_recv(), c.taken) << c.chord << " " << c.enabled;
    EXPECT_EQ(v_down_passed(), !c.taken) << c.chord << " " << c.enabled;
    EXPECT_NE(KEYBOARD_HOOK_HEARTBEAT.load(), 0u) << c.chord;
    // A takeover taps Ctrl; the V release always passes.
    const auto input = sim::input_state();
    EXPECT_EQ(input.size(), c.taken ? 2u : 0u) << c.chord;
    bool v_up = false;
    for (const auto& e : passed_) v_up |= e.vk == platform::kVkV && e.up;
    EXPECT_TRUE(v_up) << c.chord;
  }
}

TEST_F(WinV, HeldWinVKeepsSwallowingWhileOneSignalWaits) {
  WINV_TAKEOVER_ENABLED.store(true);
  sim::user_key(platform::kVkLWin, false);
  for (int i = 0; i < 3; ++i) sim::user_key(platform::kVkV, false);  // auto-repeat
  EXPECT_FALSE(v_down_passed());
  EXPECT_TRUE(signals_->try_recv());
  EXPECT_FALSE(signals_->try_recv());
  sim::user_key(platform::kVkV, true);
  sim::user_key(platform::kVkLWin, true);
}

TEST_F(WinV, TheHotkeyWorkerTogglesThePanelPerSignal) {
  WINV_TAKEOVER_ENABLED.store(true);
  std::thread worker([this] { run_hotkey_worker(signals_, app()); });
  auto wait_visible = [&](bool want) {
    for (int i = 0; i < 200 && *main_->is_visible() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return *main_->is_visible() == want;
  };
  ASSERT_TRUE(sim::user_chord("Win+V"));
  EXPECT_TRUE(wait_visible(true));
  ASSERT_TRUE(sim::user_chord("Win+V"));
  EXPECT_TRUE(wait_visible(false));
  signals_->close();
  worker.join();
}

TEST(WinVWatchdog, StaleOnlyWhenKeyboardInputRanAheadOfTheHeartbeat) {
  const std::uint64_t hb = 1'000'000;
  const std::uint64_t wrap = std::uint64_t{1} << 32;
  struct Case {
    const char* what;
    bool sentinel;
    std::uint64_t raw, mouse;
    std::optional<std::uint32_t> last_input;
    bool stale;
  } cases[] = {
      {"raw input 5,000 ms after", true, hb + 5'000, 0, std::nullopt, false},
      {"raw input 5,001 ms after", true, hb + 5'001, 0, std::nullopt, true},
      {"no raw input yet", true, 0, 0, std::nullopt, false},
      {"last input 5,001 ms after", false, 0, 0, static_cast<std::uint32_t>(hb + 5'001), true},
      {"last input within 5 s", false, 0, 0, static_cast<std::uint32_t>(hb + 5'000), false},
      {"mouse activity carried it", false, 0, hb + 60'000, static_cast<std::uint32_t>(hb + 60'000), false},
      {"last-input query failed", false, 0, 0, std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(keyboard_hook_stale(hb, c.sentinel, c.raw, c.mouse, c.last_input), c.stale) << c.what;
  // The same answers once the 32-bit last-input tick has wrapped.
  const std::uint64_t late = 3 * wrap - 2'000;
  EXPECT_FALSE(keyboard_hook_stale(late, false, 0, 0, static_cast<std::uint32_t>(late + 5'000)));
  EXPECT_TRUE(keyboard_hook_stale(late, false, 0, 0, static_cast<std::uint32_t>(late + 5'001)));
  EXPECT_FALSE(keyboard_hook_stale(late, false, 0, late + 9'000, static_cast<std::uint32_t>(late + 9'000)));
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

// Polls for state that a thread of the program sets (up to three seconds).
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// Whether the raw-input sentinel sees keyboard input on its own.
bool sentinel_hears_keys() {
  RAW_KEYBOARD_TICK.store(0);
  sim::user_key(platform::kVkShift, false);
  sim::user_key(platform::kVkShift, true);
  return wait_until([] { return RAW_KEYBOARD_TICK.load() != 0; });
}

// The real keyboard-hook thread: failed first installs are retried and counted, its sentinel stamps
// keyboard input, and a re-install request brings back a hook the system removed silently, also while a
// hotkey is registered (its releases keep the platform's hook wanted). A thread started again has a
// sentinel of its own.
TEST(KeyboardHookThread, InstallRetriesSentinelAndReinstallRequests) {
  KEYBOARD_HOOK_THREAD_ID.store(0);
  KEYBOARD_HOOK_RETRIES.store(0);
  set_hook_retry_wait([] {});
  sim::fail_next_hook_installs(3, 0);
  std::thread thread(run_keyboard_hook);
  ASSERT_TRUE(wait_until([] { return KEYBOARD_HOOK_THREAD_ID.load() != 0; }));
  const std::uint32_t id = KEYBOARD_HOOK_THREAD_ID.load();
  EXPECT_TRUE(KEYBOARD_HOOK_ACTIVE.load());
  EXPECT_EQ(KEYBOARD_HOOK_RETRIES.load(), 3u);
  ASSERT_NE(KEYBOARD_HOOK_HANDLE.load(), 0u);
  EXPECT_TRUE(RAW_SENTINEL_READY.load());
  EXPECT_TRUE(sentinel_hears_keys());

  auto hotkey = platform::register_hotkey(platform::kModAlt, platform::kVkV);
  ASSERT_TRUE(hotkey) << hotkey.error();
  // Whether the hook procedure hears a key now: it moves the heartbeat.
  auto hook_hears_keys = [] {
    KEYBOARD_HOOK_HEARTBEAT.store(1);
    sim::user_key(platform::kVkShift, false);
    sim::user_key(platform::kVkShift, true);
    return KEYBOARD_HOOK_HEARTBEAT.load() != 1;
  };
  auto request_reinstall = [&](bool active_after) {
    KEYBOARD_HOOK_HEARTBEAT.store(0);
    ASSERT_TRUE(platform::post_thread_message(id, platform::kWmApp));
    ASSERT_TRUE(wait_until([&] { return KEYBOARD_HOOK_ACTIVE.load() == active_after; }));
  };
  EXPECT_TRUE(hook_hears_keys());
  sim::remove_keyboard_hook_silently();
  EXPECT_FALSE(hook_hears_keys());

  // A failed re-install leaves the hook out until the next request.
  sim::fail_next_hook_installs(1, 0);
  request_reinstall(false);
  EXPECT_FALSE(hook_hears_keys());

  request_reinstall(true);
  EXPECT_TRUE(wait_until([] { return KEYBOARD_HOOK_HEARTBEAT.load() != 0; })) << "the re-install restarts the heartbeat";
  EXPECT_TRUE(hook_hears_keys());

  EXPECT_TRUE(platform::unregister_hotkey(*hotkey));
  ASSERT_TRUE(platform::post_thread_message(id, platform::kWmQuit));
  thread.join();
  EXPECT_EQ(KEYBOARD_HOOK_THREAD_ID.load(), 0u);
  EXPECT_FALSE(KEYBOARD_HOOK_ACTIVE.load());
  EXPECT_FALSE(RAW_SENTINEL_READY.load());
  platform::unhook_keyboard_hook(KEYBOARD_HOOK_HANDLE.exchange(0));

  std::thread again(run_keyboard_hook);
  ASSERT_TRUE(wait_until([] { return KEYBOARD_HOOK_THREAD_ID.load() != 0; }));
  EXPECT_TRUE(sentinel_hears_keys()) << "the first sentinel's window went with its thread";
  ASSERT_TRUE(platform::post_thread_message(KEYBOARD_HOOK_THREAD_ID.load(), platform::kWmQuit));
  again.join();
  platform::unhook_keyboard_hook(KEYBOARD_HOOK_HANDLE.exchange(0));
  set_hook_retry_wait(nullptr);
}

}  // namespace
}  // namespace vexlo
