#pragma once
// Windows command lines: each argument quoted so that the C runtime's parser gives it back unchanged.
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

// The argument as is when it needs no quoting, else in double quotes with backslashes before a quote
// (and before the closing quote) doubled and quotes escaped.
std::string quote_windows_argument(std::string_view arg);
// The program (always quoted when it holds blanks) followed by the quoted arguments, one blank apart.
std::string build_windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace vexlo
