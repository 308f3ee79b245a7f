#pragma once
// Windows data protection for the current user: CryptProtectData / CryptUnprotectData without
// description, entropy or prompt, and the system's message text for an error code.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexlo::platform {

inline constexpr std::uint32_t kCryptProtectUiForbidden = 0x1;

// Codes the protection calls report (Win32 errors and HRESULTs, as GetLastError gives them).
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorInternalError = 1359;
inline constexpr std::uint32_t kNteBadData = 0x80090005;
inline constexpr std::uint32_t kNteBadKeyState = 0x8009000B;

// The output buffer of a successful call; none when the system handed back a null pointer.
using DataBlob = std::optional<std::vector<std::uint8_t>>;

// Both fail with the last Win32 error. The protected form can be unprotected only by the same user
// on the same machine; a damaged or foreign blob is refused, never decrypted into garbage.
std::expected<DataBlob, std::uint32_t> crypt_protect_data(std::span<const std::uint8_t> data, std::uint32_t flags);
std::expected<DataBlob, std::uint32_t> crypt_unprotect_data(std::span<const std::uint8_t> blob, std::uint32_t flags);

// HRESULT_FROM_WIN32.
constexpr std::uint32_t hresult_from_win32(std::uint32_t code) {
  if (static_cast<std::int32_t>(code) <= 0) return code;
  return (code & 0xFFFF) | (7u << 16) | 0x80000000u;
}

// FormatMessageW (from the system, inserts ignored) for a Win32 error or an HRESULT, as the system
// writes it (its trailing line break included); empty when the system has no text for the code.
std::string format_system_message(std::uint32_t code);

}  // namespace vexlo::platform
