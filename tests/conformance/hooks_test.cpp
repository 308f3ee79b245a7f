// Low-level keyboard hooks, the key state and hotkeys, driven by injected input (SendInput). The keys
// used (F21–F24) are ones nothing else on the desktop reacts to.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <tuple>
#include <vector>

#include "conformance/conformance_helpers.hpp"
#include "platform/input.hpp"
#ifdef _WIN32
#include "platform/win32/message_thread.hpp"
#else
#include "platform/sim/clipboard_sim.hpp"
#endif

namespace vexlo::platform {
namespace {

constexpr std::uint16_t kF21 = 0x84, kF22 = 0x85, kF23 = 0x86, kF24 = 0x87;

using Seen = std::tuple<std::uint16_t, bool, bool>;  // vk, up, injected

Seen seen(const KeyEvent& e) { return {e.vk, e.up, e.injected}; }

std::uint32_t press(std::initializer_list<KeyInput> keys) {
  std::vector<KeyInput> list(keys);
  return send_input(list);
}

// Waits until the inbox holds this event.
template <typename T>
std::vector<T> wait_until_seen(conformance::Inbox<T>& inbox, const T& item) {
  return inbox.wait_for([&](const std::vector<T>& got) { return std::find(got.begin(), got.end(), item) != got.end(); });
}

// A hook that records everything and swallows nothing; its last event marks the end of a batch.
struct RecordingHook {
  conformance::Inbox<Seen> seen_events;
  std::uint64_t id = set_keyboard_hook([this](const KeyEvent& e) {
    seen_events.push(seen(e));
    return false;
  });
  ~RecordingHook() { unhook_keyboard_hook(id); }
};

TEST(KeyboardHooks, NewestAskedFirstAndASwallowedKeyReachesNothingElse) {
  RecordingHook older;
  ASSERT_NE(older.id, 0u);
  conformance::Inbox<Seen> newer_seen;
  std::uint64_t newer = set_keyboard_hook([&](const KeyEvent& e) {
    newer_seen.push(seen(e));
    return e.vk == kF23 && !e.up;
  });
  ASSERT_NE(newer, 0u);

  EXPECT_EQ(press({{kF23, false}, {kF24, false}, {kF24, true}, {kF23, true}}), 4u);
  auto got = wait_until_seen(older.seen_events, Seen{kF23, true, true});
  EXPECT_EQ(got, (std::vector<Seen>{{kF24, false, true}, {kF24, true, true}, {kF23, true, true}}));
  EXPECT_EQ(newer_seen.items(),
            (std::vector<Seen>{{kF23, false, true}, {kF24, false, true}, {kF24, true, true}, {kF23, true, true}}));

  EXPECT_TRUE(unhook_keyboard_hook(newer));
  EXPECT_FALSE(unhook_keyboard_hook(newer));
  older.seen_events.clear();
  press({{kF23, false}, {kF23, true}});
  EXPECT_EQ(wait_until_seen(older.seen_events, Seen{kF23, true, true}).front(), (Seen{kF23, false, true}))
      << "the removed hook no longer swallows";
  EXPECT_EQ(newer_seen.items().size(), 4u);
}

// What the system does to a low-level hook that answered too late: it takes it out without a word.
void remove_keyboard_hook_as_the_system_does() {
#ifdef _WIN32
  win32::hook_thread().run([] { UnhookWindowsHookEx(win32::keyboard_hook_handle()); });
#else
  sim::remove_keyboard_hook_silently();
#endif
}

// The re-install replaces the system's hook itself, also while a hotkey (whose release the hook hears)
// keeps it wanted; the procedures stay registered under their ids.
TEST(KeyboardHooks, AReinstallBringsBackAHookTheSystemRemoved) {
  RecordingHook hook;
  ASSERT_NE(hook.id, 0u);
  auto hotkey = register_hotkey(kModControl | kModAlt, kF21);
  ASSERT_TRUE(hotkey) << hotkey.error();
  press({{kF23, false}, {kF23, true}});
  wait_until_seen(hook.seen_events, Seen{kF23, true, true});

  remove_keyboard_hook_as_the_system_does();
  press({{kF22, false}, {kF22, true}});
  ASSERT_TRUE(reinstall_keyboard_hook());
  press({{kF24, false}, {kF24, true}});
  auto got = wait_until_seen(hook.seen_events, Seen{kF24, true, true});
  EXPECT_EQ(got, (std::vector<Seen>{{kF23, false, true}, {kF23, true, true}, {kF24, false, true}, {kF24, true, true}}))
      << "nothing heard while the hook was out, everything once it is back";
  EXPECT_TRUE(unhook_keyboard_hook(hook.id)) << "the procedure kept its id";
  hook.id = 0;
  EXPECT_TRUE(unregister_hotkey(*hotkey));
}

TEST(KeyboardHooks, KeyStateFollowsTheKeysThatGotThrough) {
  RecordingHook marker;
  std::uint64_t swallow = set_keyboard_hook([](const KeyEvent& e) { return e.vk == kF22; });
  ASSERT_NE(swallow, 0u);
  press({{kVkLShift, false}, {kF24, false}, {kF22, false}, {kF21, false}, {kF21, true}});
  // The marker's release comes after the others were handled, key state included.
  wait_until_seen(marker.seen_events, Seen{kF21, true, true});
  struct Case {
    std::uint16_t vk;
    bool down;
  };
  const Case cases[] = {{kVkLShift, true}, {kVkShift, true}, {kVkRShift, false}, {kF24, true},
                        {kF22, false},     {kF21, false},    {kVkControl, false}};
  for (const Case& c : cases) EXPECT_EQ(is_key_down(c.vk), c.down) << c.vk;

  unhook_keyboard_hook(swallow);
  marker.seen_events.clear();
  press({{kF24, true}, {kVkLShift, true}, {kF21, false}, {kF21, true}});
  wait_until_seen(marker.seen_events, Seen{kF21, true, true});
  EXPECT_FALSE(is_key_down(kVkShift));
  EXPECT_FALSE(is_key_down(kF24));
}

TEST(Hotkeys, ACombinationRegisteredOnceOnly) {
  auto first = register_hotkey(kModControl | kModAlt, kF24);
  ASSERT_TRUE(first) << first.error();
  struct Case {
    const char* what;
    std::uint32_t modifiers;
    std::uint16_t vk;
    bool registers;
  };
  const Case cases[] = {
      {"the same again", kModControl | kModAlt, kF24, false},
      {"the same without repeats", kModControl | kModAlt | kModNoRepeat, kF24, false},
      {"one modifier more", kModControl | kModAlt | kModShift, kF24, true},
      {"another key", kModControl | kModAlt, kF23, true},
  };
  std::vector<int> ids{*first};
  for (const Case& c : cases) {
    auto id = register_hotkey(c.modifiers, c.vk);
    EXPECT_EQ(id.has_value(), c.registers) << c.what;
    if (id) ids.push_back(*id);
    if (!id) {
      EXPECT_FALSE(id.error().empty()) << c.what;
    }
  }
  for (int id : ids) EXPECT_TRUE(unregister_hotkey(id));
  EXPECT_FALSE(unregister_hotkey(*first));
  auto again = register_hotkey(kModControl | kModAlt, kF24);
  EXPECT_TRUE(again) << "free once unregistered";
  if (again) unregister_hotkey(*again);
}

TEST(Hotkeys, TheDispatcherHearsPressAndReleaseWithTheModifiersHeld) {
  using Heard = std::tuple<std::uint16_t, bool, bool, bool, bool, bool>;  // vk, up, ctrl, alt, shift, win
  conformance::Inbox<Heard> heard;
  set_hotkey_dispatcher([&](std::uint16_t vk, bool up, bool ctrl, bool alt, bool shift, bool win) {
    if (vk != kF22) return false;
    heard.push({vk, up, ctrl, alt, shift, win});
    return true;
  });
  auto id = register_hotkey(kModControl | kModShift, kF22);
  ASSERT_TRUE(id) << id.error();
  press({{kVkLControl, false}, {kVkLShift, false}, {kF22, false}, {kF22, true}, {kVkLShift, true}, {kVkLControl, true}});
  auto got = heard.wait_for([](const std::vector<Heard>& h) { return h.size() >= 2; });
  EXPECT_EQ(got, (std::vector<Heard>{{kF22, false, true, false, true, false}, {kF22, true, true, false, true, false}}));
  unregister_hotkey(*id);
  set_hotkey_dispatcher(nullptr);
}

// Whatever the dispatcher does (the panel shown, a paste typed) and however long it takes, the keyboard
// hooks go on hearing every key meanwhile: a hook that waits loses keys and is removed by the system.
TEST(Hotkeys, ASlowDispatcherKeepsNoKeyFromTheHooks) {
  std::promise<void> started;
  std::promise<bool> heard_meanwhile;
  auto seen = std::make_shared<std::promise<void>>();
  std::shared_future<void> later_key = seen->get_future().share();
  std::uint64_t hook = set_keyboard_hook([seen](const KeyEvent& e) {
    if (e.vk == kF21 && !e.up) {
      try {
        seen->set_value();
      } catch (const std::future_error&) {  // heard before
      }
    }
    return false;
  });
  ASSERT_NE(hook, 0u);
  set_hotkey_dispatcher([&](std::uint16_t vk, bool up, bool, bool, bool, bool) {
    if (vk != kF22 || up) return vk == kF22;
    started.set_value();
    heard_meanwhile.set_value(later_key.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    return true;
  });
  auto id = register_hotkey(kModControl | kModShift, kF22);
  ASSERT_TRUE(id) << id.error();
  std::thread presser([] {
    press({{kVkLControl, false}, {kVkLShift, false}, {kF22, false}, {kF22, true}, {kVkLShift, true}, {kVkLControl, true}});
  });
  EXPECT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  press({{kF21, false}, {kF21, true}});
  auto meanwhile = heard_meanwhile.get_future();
  EXPECT_TRUE(meanwhile.wait_for(std::chrono::seconds(10)) == std::future_status::ready && meanwhile.get());
  presser.join();
  unregister_hotkey(*id);
  set_hotkey_dispatcher(nullptr);
  unhook_keyboard_hook(hook);
}

}  // namespace
}  // namespace vexlo::platform
