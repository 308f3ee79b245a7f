#pragma once
// File writing with the operating system's own calls (no stdio buffering, no inherited handles).
#include <filesystem>
#include <string_view>

namespace vexlo {

// Appends the bytes to the file, creating it when missing. False when it cannot be opened or a write fails.
bool append_file(const std::filesystem::path& file, std::string_view bytes);

// Writes the bytes to the standard error stream at once.
void write_stderr(std::string_view bytes);

}  // namespace vexlo
