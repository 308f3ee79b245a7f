#pragma once
// The time the window layer waits on (blur hide, delayed shows, the display watch, the foreground
// switch). Tests swap in a clock whose sleeps return at once and move its time on.
#include <cstdint>
#include <functional>

namespace vexlo {

struct DesktopClock {
  std::function<std::int64_t()> now_ms;       // Unix milliseconds
  std::function<void(std::int64_t)> sleep_ms;  // blocks the calling thread
};

std::int64_t desktop_now_ms();
void desktop_sleep_ms(std::int64_t ms);
// Replaces the clock; a part left empty falls back to the real one (now_unix_ms, a thread sleep).
void set_desktop_clock(DesktopClock clock);

}  // namespace vexlo
