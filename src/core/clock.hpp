#pragma once
#include <cstdint>

namespace vexlo {

// Milliseconds since the Unix epoch from the system clock; never below 0.
std::int64_t now_unix_ms();

}  // namespace vexlo
