#pragma once
// The one crossing between the program's UTF-8 texts and file-system paths. A path built straight from
// a std::string is read in the ANSI code page on Windows, which garbles every non-ASCII name; these
// convert through UTF-16 there and keep the bytes on Linux.
#include <filesystem>
#include <string>
#include <string_view>

namespace vexlo {

// Invalid UTF-8 becomes U+FFFD on Windows.
std::filesystem::path path_from_utf8(std::string_view utf8);
// Unpaired surrogates of a Windows path become U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);
// The same as valid UTF-8 on every platform, for JSON and logs: a Linux path's invalid bytes become
// U+FFFD too.
std::string path_to_valid_utf8(const std::filesystem::path& path);

}  // namespace vexlo
