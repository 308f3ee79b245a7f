#include "core/clock.hpp"

#include "platform/clock.hpp"

namespace vexlo {

std::int64_t now_unix_ms() {
  // FILETIME ticks (100 ns since 1601) of the Unix epoch.
  constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ULL;
  std::uint64_t ticks = platform::system_time_ticks();
  if (ticks < kUnixEpochTicks) return 0;
  return static_cast<std::int64_t>((ticks - kUnixEpochTicks) / 10'000);
}

}  // namespace vexlo
