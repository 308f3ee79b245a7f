// Hidden message windows and thread message queues: posting, getting, dispatching, quitting, and raw
// keyboard input.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "conformance/conformance_helpers.hpp"
#include "platform/input.hpp"

namespace vexlo::platform {
namespace {

// Shared by all windows whose class uses record_proc, on whichever thread they live, and not
// emptied between tests by itself.
conformance::Inbox<WindowMessage> g_dispatched;

std::intptr_t record_proc(Hwnd hwnd, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  g_dispatched.push({hwnd, message, wparam, lparam});
  // The 42 is an answer the default procedure is not asked for, so seeing it come out of
  // dispatch_message proves that this procedure's result is handed through.
  return message == kWmApp + 1 ? 42 : def_window_proc(hwnd, message, wparam, lparam);
}

// Window classes last as long as the process: each test (and each repetition) names one of its own.
std::string unregistered_class_name() {
  // The counter is raised before use, so the first name ends in 1; a repeated test run in the same
  // process gets the next number and can register again.
  static std::atomic<int> next{0};
  return "VexloConformanceRecord" + std::to_string(++next);
}

bool same(const WindowMessage& a, const WindowMessage& b) {
  return a.hwnd == b.hwnd && a.message == b.message && a.wparam == b.wparam && a.lparam == b.lparam;
}

TEST(MessageWindows, PostedMessagesComeInOrderThenTheQuit) {
  const std::string record_class = unregistered_class_name();
  ASSERT_TRUE(register_window_class(record_class, record_proc));
  EXPECT_FALSE(register_window_class(record_class, record_proc)) << "a class of that name exists";
  auto hwnd = create_message_window(record_class);
  ASSERT_TRUE(hwnd) << hwnd.error();
  EXPECT_TRUE(is_window(*hwnd));

  // The negative lparam shows that the sign survives the queue.
  ASSERT_TRUE(post_message(*hwnd, kWmApp + 1, 7, -9));
  ASSERT_TRUE(post_thread_message(current_thread_id(), kWmApp + 2, 3, 4));
  // Asked for before anything is read, yet the quit must not overtake the two messages already
  // waiting.
  post_quit_message(5);
  const WindowMessage expected[] = {{*hwnd, kWmApp + 1, 7, -9}, {0, kWmApp + 2, 3, 4}};
  for (const WindowMessage& want : expected) {
    WindowMessage got;
    ASSERT_EQ(get_message(got), 1);
    EXPECT_TRUE(same(got, want)) << got.message;
    // A thread message has no window, its handle is 0, so there is no procedure to dispatch it to.
    if (got.hwnd) {
      EXPECT_EQ(dispatch_message(got), 42) << "the window procedure's answer";
    }
  }
  WindowMessage quit;
  // The quit ends a loop by the return value 0, but the message is still filled in, with the exit
  // code 5 as its wparam.
  EXPECT_EQ(get_message(quit), 0);
  EXPECT_EQ(quit.message, kWmQuit);
  EXPECT_EQ(quit.wparam, 5u);
  auto dispatched = g_dispatched.items();
  ASSERT_FALSE(dispatched.empty());
  // Only the last entry is compared, because creating the window may already have sent messages to
  // the procedure.
  EXPECT_TRUE(same(dispatched.back(), expected[0]));

  // Emptied so that the count below covers the destruction alone.
  g_dispatched.clear();
  EXPECT_TRUE(destroy_message_window(*hwnd));
  EXPECT_EQ(conformance::count_messages(g_dispatched.items(), kWmDestroy), 1u);
  EXPECT_FALSE(is_window(*hwnd));
  EXPECT_FALSE(destroy_message_window(*hwnd));
  EXPECT_FALSE(post_message(*hwnd, kWmApp + 1));
  EXPECT_FALSE(post_message(0, kWmApp + 1));
  EXPECT_FALSE(create_message_window("VexloConformanceNoSuchClass"));
}

TEST(MessageWindows, AThreadGetsThreadMessagesOnceItHasAQueue) {
  const std::string record_class = unregistered_class_name();
  ASSERT_TRUE(register_window_class(record_class, record_proc));
  conformance::Inbox<std::uint32_t> id;
  conformance::Inbox<bool> go;
  conformance::Inbox<WindowMessage> got;
  std::thread thread([&] {
    // The first push gives the test the thread's id while the thread has no queue; the second,
    // after the window is made, says that posting can now succeed.
    id.push(current_thread_id());
    // Holds the thread back until the failing post has been tried; without it the window might
    // already exist by then.
    go.wait_for([](const std::vector<bool>& v) { return !v.empty(); });
    // Making a window gives the thread its message queue.
    auto window = create_message_window(record_class);
    id.push(current_thread_id());
    WindowMessage message;
    if (window && get_message(message) > 0) got.push(message);
    if (window) destroy_message_window(*window);
  });
  std::uint32_t thread_id = id.wait_for([](const std::vector<std::uint32_t>& v) { return !v.empty(); }).front();
  EXPECT_FALSE(post_thread_message(thread_id, kWmApp + 3)) << "no queue yet";
  go.push(true);
  id.wait_for([](const std::vector<std::uint32_t>& v) { return v.size() == 2; });
  bool posted = post_thread_message(thread_id, kWmApp + 3, 1, 2);
  EXPECT_TRUE(posted);
  if (!posted) post_thread_message(thread_id, kWmQuit);
  thread.join();
  auto messages = got.items();
  // The message reaches the inbox only if the post worked, and the join before this makes the
  // inbox final.
  ASSERT_EQ(messages.size(), posted ? 1u : 0u);
  if (posted) {
    EXPECT_TRUE(same(messages.front(), {0, kWmApp + 3, 1, 2}));
  }
}

TEST(RawInput, AnInputSinkGetsKeyboardInput) {
  conformance::Inbox<std::optional<std::uint32_t>> types;
  conformance::Inbox<std::string> registered;  // the error, empty when it worked
  constexpr std::uint32_t kRegister = kWmApp + 0x77;
  // Declared after the inboxes its callback uses, so it is destroyed first and its thread has
  // ended before they go.
  conformance::PumpedWindow sink([&](const WindowMessage& m) {
    if (m.message == kWmInput) types.push(raw_input_type(m.lparam));
    // The window's own thread registers it, as the program does.
    if (m.message == kRegister) {
      auto done = register_raw_keyboard_input(m.hwnd, kRidevInputSink);
      registered.push(done ? "" : done.error());
    }
  });
  ASSERT_NE(sink.hwnd(), 0u);
  EXPECT_FALSE(register_raw_keyboard_input(0, kRidevInputSink)) << "an input sink needs its window";
  post_message(sink.hwnd(), kRegister);
  auto error = registered.wait_for([](const std::vector<std::string>& v) { return !v.empty(); });
  // Exactly one entry holding an empty string means that the registration ran once and succeeded.
  ASSERT_EQ(error, std::vector<std::string>{""});
  std::vector<KeyInput> keys{{0x87, false}, {0x87, true}};
  send_input(keys);
  // The press and the release each arrive as an input message of their own, hence two.
  auto got = types.wait_for([](const std::vector<std::optional<std::uint32_t>>& t) { return t.size() >= 2; });
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], kRimTypeKeyboard);
  // A zero handle names no input, so the answer is absent instead of a type.
  EXPECT_EQ(raw_input_type(0), std::nullopt);
}

}  // namespace
}  // namespace vexlo::platform
