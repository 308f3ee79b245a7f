#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/threads.hpp"

namespace vexlo::fw {
namespace {

using namespace std::chrono_literals;

TEST(TaskPoolTest, TheIdleHookRunsOnceTheLastWorkerLeavesForWantOfWork) {
  std::atomic<int> idle{0};
  std::atomic<int> ran{0};
  TaskPool pool("test-pool", 4, 50ms, [&] { ++idle; });
  for (int i = 0; i < 3; ++i) pool.submit([&] {
      std::this_thread::sleep_for(20ms);
      ++ran;
    });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(idle, 0);  // workers still busy or waiting for more
  for (int i = 0; i < 200 && idle == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(idle, 1);
  // A later burst is followed by the hook again.
  pool.submit([&] { ++ran; });
  for (int i = 0; i < 200 && idle < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(idle, 2);
}

}  // namespace
}  // namespace vexlo::fw
