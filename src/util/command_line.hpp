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
// The arguments the C runtime makes of a command line's text after the program: cut at blanks and tabs
// outside double quotes; 2n backslashes before a quote give n and the quote opens or closes, 2n+1 give n
// and a literal quote; other backslashes stay as they are.
std::vector<std::string> split_windows_arguments(std::string_view text);

}  // namespace vexlo
