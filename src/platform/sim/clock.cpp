/*
 * Gives the wall-clock time in 100-nanosecond ticks, shifted by an atomic millisecond offset that
 * advance_clock_ms adds to.
 */
#include "platform/clock.hpp"

#include <atomic>
#include <chrono>

namespace vexlo::platform {
namespace {
std::atomic<std::int64_t> g_offset_ms{0};
}

std::uint64_t system_time_ticks() {
  auto since_unix = std::chrono::system_clock::now().time_since_epoch();
  std::int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since_unix).count() / 100;
  ticks += g_offset_ms.load() * 10'000;
  // Moves the zero point from 1970 to 1601, as FILETIME counts.
  ticks += 116'444'736'000'000'000LL;
  return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

void advance_clock_ms(std::int64_t ms) { g_offset_ms.store(g_offset_ms.load() + ms); }

}  // namespace vexlo::platform
