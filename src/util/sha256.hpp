#pragma once
#include <string>
#include <string_view>

namespace vexlo {

// SHA-256 of the text's bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

}  // namespace vexlo
