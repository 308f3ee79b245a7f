#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace vexlo {

enum class LogLevel { Info, Warn, Error };

// Writes one line to today's log file (once the log folder is set) and always to stderr.
void write_log(LogLevel level, std::string_view message);

// Cuts to 300 characters and turns control characters into '?'.
std::string sanitize_log_text(std::string_view text);

// The process-wide log folder; lines before it is set reach only stderr.
void set_log_dir(const std::filesystem::path& dir);
std::filesystem::path log_dir();

}  // namespace vexlo
