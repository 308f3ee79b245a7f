#pragma once
#include <cstdint>
#include <ctime>

namespace vexlo {

// The broken-down local time of a Unix time in seconds (UTC when the local zone cannot be applied).
std::tm local_time(std::int64_t unix_seconds);

}  // namespace vexlo
