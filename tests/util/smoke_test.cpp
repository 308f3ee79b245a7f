/*
 * Checks that now_unix_ms moves with platform::advance_clock_ms, then shifts the clock back so
 * later tests are unaffected.
 */
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "platform/clock.hpp"

namespace vexlo {

TEST(Clock, UnixMillisFollowsTheMachineClock) {
  std::int64_t before = now_unix_ms();
  EXPECT_GT(before, 1'700'000'000'000);
  platform::advance_clock_ms(60'000);
  EXPECT_GE(now_unix_ms() - before, 60'000);
  platform::advance_clock_ms(-60'000);
}

}  // namespace vexlo
