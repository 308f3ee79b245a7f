#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "util/per_thread.hpp"

namespace vexlo {
namespace {

std::atomic<int> g_alive{0};

struct Counted {
  explicit Counted(std::string text) : text(std::move(text)) { ++g_alive; }
  ~Counted() { --g_alive; }
  std::string text;
};

// Each thread has its own value, made on its first use, and the value (a string longer than fits in the
// string itself, so with a buffer of its own) is gone once the thread has ended.
TEST(PerThread, EachThreadItsOwnValueDestroyedWhenTheThreadEnds) {
  static PerThread<Counted> values;
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  for (int n = 0; n < 8; ++n) {
    threads.emplace_back([n, &seen] {
      Counted& value = values.get("a name longer than a short string holds " + std::to_string(n));
      value.text += "!";
      seen[static_cast<std::size_t>(n)] = values.get("not made again").text;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int n = 0; n < 8; ++n) EXPECT_EQ(seen[static_cast<std::size_t>(n)], "a name longer than a short string holds " + std::to_string(n) + "!");
  EXPECT_EQ(g_alive.load(), 0);
}

}  // namespace
}  // namespace vexlo
