/*
 * Checks the text a crash is described with, and that installing the hook keeps the one set before
 * it. The second test sets its own hook first, installs the program's over it, crashes a named
 * thread, then reads both results: the promise the earlier hook fulfils and the captured stderr.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/fatal_hook.hpp"
#include "framework/panic.hpp"

namespace vexlo {
namespace {

TEST(FatalHook, DescribesLocationAndMessage) {
  EXPECT_EQ(describe_fatal_error({"src/a.cpp", 12, 5, "bad state"}),
            "[uncaughtException] panicked at src/a.cpp:12:5:\nbad state");
  EXPECT_EQ(describe_fatal_error({"src/a.cpp", 12, 5, ""}), "[uncaughtException] panicked at src/a.cpp:12:5");
}

TEST(FatalHook, ThreadCrashIsLoggedThenHandedToThePreviousHook) {
  std::promise<fw::FatalError> previous_saw;
  auto original = fw::set_fatal_error_hook([&](const fw::FatalError& e) { previous_saw.set_value(e); });
  install_fatal_error_hook();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(fw::spawn_named_thread("test-crash", [] { throw fw::Panic("kaputt"); }));
  auto f = previous_saw.get_future();
  // The crash happens on another thread; the log line precedes the earlier hook, so stderr is
  // complete once this is ready.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.get().message, "kaputt");
  EXPECT_NE(err.find("[ERROR] [uncaughtException] panicked at "), std::string::npos) << err;
  EXPECT_NE(err.find(":?kaputt"), std::string::npos) << "the line break becomes '?': " << err;
  fw::set_fatal_error_hook(original);
}

}  // namespace
}  // namespace vexlo
