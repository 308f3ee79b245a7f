#pragma once
// Protection of one secret text of a vault entry for the current Windows user.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vexlo {

// The protected BLOB of the UTF-8 text; the empty text gives an empty BLOB without a system call.
std::expected<std::vector<std::uint8_t>, std::string> dpapi_encrypt_text(const std::string& text);
// The text of a stored BLOB; a zero-length BLOB gives the empty text without a system call.
std::expected<std::string, std::string> dpapi_decrypt_text(std::span<const std::uint8_t> blob);

}  // namespace vexlo
