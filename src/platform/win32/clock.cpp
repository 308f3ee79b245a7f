#include "platform/clock.hpp"

#include <windows.h>

namespace vexlo::platform {

std::uint64_t system_time_ticks() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace vexlo::platform
