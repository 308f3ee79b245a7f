#pragma once
// File writing with the operating system's own calls (no stdio buffering, no inherited handles).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vexlo {

// Appends the bytes to the file, creating it when missing. False when it cannot be opened or a write fails.
bool append_file(const std::filesystem::path& file, std::string_view bytes);

enum class ReadOutcome { Text, Unreadable, TooLarge };

// Reads a whole regular file (not a folder, device or pipe, which are never waited on) into `text`;
// TooLarge as soon as it holds more than `max_bytes`.
ReadOutcome read_regular_file(const std::filesystem::path& file, std::int64_t max_bytes, std::string& text);

// Creates or truncates the file, writes the bytes and has them reach the disk before closing it.
// The system's error on failure.
std::error_code write_file_durably(const std::filesystem::path& file, std::string_view bytes);

// Writes the bytes to the standard error stream at once.
void write_stderr(std::string_view bytes);

}  // namespace vexlo
