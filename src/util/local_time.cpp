/*
 * Turns Unix seconds into calendar fields with the reentrant C calls, falling back to UTC when
 * they fail.
 */
#include "util/local_time.hpp"

namespace vexlo {

std::tm local_time(std::int64_t unix_seconds) {
  std::time_t seconds = static_cast<std::time_t>(unix_seconds);
  std::tm out{};
#ifdef _WIN32
  if (localtime_s(&out, &seconds) != 0) gmtime_s(&out, &seconds);
#else
  if (!localtime_r(&seconds, &out)) gmtime_r(&seconds, &out);
#endif
  return out;
}

}  // namespace vexlo
