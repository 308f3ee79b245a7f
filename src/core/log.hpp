#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexlo {

// The three levels of the log format.
enum class LogLevel { Info, Warn, Error };

// A day's current file is rotated to "<name>.1" once it has grown past this size.
inline constexpr std::uint64_t kLogFileMaxBytes = 52'428'800;
// Retention of the log folder: files dated more than this many days before today, and then the oldest
// files while all of them together exceed kLogTotalMaxBytes (today's files always stay).
inline constexpr int kLogRetainDays = 14;
inline constexpr std::uint64_t kLogTotalMaxBytes = 134'217'728;

// Writes one line "[<local time>] [<LEVEL>] <message>" to stderr and, once the log folder is set, appends
// it to "app-<today>.log" there. Never fails towards the caller; callable from any thread.
void write_log(LogLevel level, std::string_view message);

// The first 300 characters (code points) of the text with every control character (U+0000–U+001F,
// U+007F–U+009F) turned into '?'. Invalid UTF-8 sequences become U+FFFD.
std::string sanitize_log_text(std::string_view text);

// The process-wide log folder. Set once, after the folder exists; later calls keep the first value.
// Lines written before it is set reach only stderr.
void set_log_dir(const std::filesystem::path& dir);
// Empty while unset.
std::filesystem::path log_dir();

// Today's local date as "YYYY-MM-DD" (the date part of the log file names).
std::string today_date_string();

// Applies the retention rule to the log folder once; does nothing while the folder is unset.
void prune_log_files();

// Tests only: forgets the log folder so that a test can set its own.
void reset_log_dir_for_tests();

}  // namespace vexlo
