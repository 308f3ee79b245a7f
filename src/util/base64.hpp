#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

// Standard alphabet (A–Z a–z 0–9 + /) with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// The same appended to `out` in one step (no text of its own to copy).
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);
// Strict: padded standard base64 only, nothing before or after it; none on any error.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace vexlo
