#pragma once
#include <cstdint>

namespace vexlo::platform {

// The system time as 100-ns intervals since 1601-01-01 UTC (the Windows file-time count).
std::uint64_t system_time_ticks();

// Moves the machine's clock on (the simulated desktop only; tests and sim control use it).
void advance_clock_ms(std::int64_t ms);

}  // namespace vexlo::platform
