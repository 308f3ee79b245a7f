/*
 * Asks the current process's own token whether it is elevated and which user it belongs to. Each
 * function opens the token for itself with query access only, and a failed call gives nullopt, so
 * an unknown elevation stays distinct from false.
 */
#include "platform/token.hpp"

#include <windows.h>

#include "platform/win32/handle.hpp"

namespace vexlo::platform {

std::optional<bool> token_is_elevated() {
  win32::Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return std::nullopt;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return std::nullopt;
  return elevation.TokenIsElevated != 0;
}

std::optional<std::vector<std::uint8_t>> token_user_sid() {
  win32::Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return std::nullopt;
  DWORD size = 0;
  // Without a buffer this call fails as expected, but it stores the needed byte count in size.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  // TOKEN_USER holds a pointer into the same buffer: keep it aligned for it.
  std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(sid)) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  // The SID lies inside buffer, so its bytes are copied out before buffer is freed.
  return std::vector<std::uint8_t>(bytes, bytes + GetLengthSid(sid));
}

}  // namespace vexlo::platform
