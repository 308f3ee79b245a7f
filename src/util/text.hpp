#pragma once
// Unicode white space (the White_Space property, U+3000 and U+00A0 included) around user texts.
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

bool is_white_space(char32_t cp);
// The text without leading and trailing white space.
std::string trim_white_space(std::string_view text);
// The pieces between runs of white space; none for a text of white space only.
std::vector<std::string> split_white_space(std::string_view text);
// A copy with only the ASCII letters A–Z turned into a–z.
std::string ascii_lower(std::string_view text);
// The first `count` code points of a UTF-8 text (all of it when shorter).
std::string first_code_points(std::string_view text, std::size_t count);

}  // namespace vexlo
