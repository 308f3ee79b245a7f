#pragma once
// The time the updater waits on and plans with (retry pauses, the schedule, the install delay).
// Tests swap in a clock whose sleeps return at once.
#include <cstdint>
#include <functional>

namespace vexlo {

struct UpdaterClock {
  std::function<std::int64_t()> now_ms;       // Unix milliseconds
  std::function<void(std::int64_t)> sleep_ms;  // blocks the calling thread
};

std::int64_t updater_now_ms();
void updater_sleep_ms(std::int64_t ms);
// A part left empty falls back to the real one (now_unix_ms, a thread sleep).
void set_updater_clock(UpdaterClock clock);

}  // namespace vexlo
