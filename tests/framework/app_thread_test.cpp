// An application runs its loop on the thread that built it: its windows, and on Windows the queue that
// hears what is posted to them, belong to that thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "framework/app.hpp"
#include "support/running_app.hpp"

namespace vexlo::fw {
namespace {

using namespace std::chrono_literals;

// Called on another thread, run refuses at once with a fatal error that says why, where the loop would
// otherwise wait for good on a queue nothing is posted to.
TEST(FrameworkAppThread, RunOnAnotherThreadThanTheOneThatBuiltItRefusesAtOnce) {
  std::mutex mutex;
  std::vector<FatalError> reported;
  auto previous = set_fatal_error_hook([&](const FatalError& e) {
    std::lock_guard lock(mutex);
    reported.push_back(e);
  });
  {
    auto app = Builder().build(test::test_app_config("test.vexlo.app-thread"));
    ASSERT_TRUE(app.has_value());
    auto code = std::async(std::launch::async, [&] { return app->run(nullptr); });
    ASSERT_EQ(code.wait_for(10s), std::future_status::ready) << "run came back";
    EXPECT_EQ(code.get(), 101);
  }
  set_fatal_error_hook(previous);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].message.find("thread other than the one that built the application"), std::string::npos)
      << reported[0].message;
  EXPECT_TRUE(reported[0].file.ends_with("app.cpp")) << reported[0].file;

  // Built and run on one thread of its own, the application answers what is posted to it.
  test::RunningApp running("test.vexlo.app-thread");
  bool ran = false;
  running.handle().run_on_ui_and_wait([&] { ran = running.handle().on_ui_thread(); });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vexlo::fw
