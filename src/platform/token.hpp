#pragma once
// The process token: elevation and the user's SID (binary form, as TokenUser gives it).
#include <cstdint>
#include <optional>
#include <vector>

namespace vexlo::platform {

// TokenElevation of the current process; none when the token cannot be opened or queried.
std::optional<bool> token_is_elevated();
// The SID bytes of TokenUser; none when the query fails.
std::optional<std::vector<std::uint8_t>> token_user_sid();

}  // namespace vexlo::platform
