#pragma once
// Diagnosis of the program's own recent log files: counts, recent distinct problems and findings.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ui_records.hpp"

namespace vexlo {

struct LogEntry {
  std::string time;
  std::string level;
  std::string message;
  std::optional<std::uint64_t> count;
};

struct DiagnosisFinding {
  std::string severity;
  std::string title;
  std::string detail;
};

struct LogDiagnosis {
  std::vector<std::string> files;
  std::uint64_t total_lines = 0;
  std::uint64_t error_count = 0;
  std::uint64_t warn_count = 0;
  std::vector<LogEntry> recent;
  std::vector<DiagnosisFinding> findings;
};

OrderedJson to_json(const LogDiagnosis& diagnosis);

// A line read up to "\n" (that and one "\r" before it removed); none at the end; an error for a read
// failure or bytes that are not UTF-8.
std::expected<std::optional<std::string>, std::string> next_text_line(std::istream& in);

std::optional<LogEntry> parse_log_line(std::string_view line);

// Names of the log files dated within the last `days` local days (today included, later dates too),
// ascending by bytes. `today` is "YYYY-MM-DD".
std::vector<std::string> list_log_files_in(const std::filesystem::path& dir, std::uint32_t days, std::string_view today);
// The same for the program's log folder; empty while it is unset.
std::vector<std::string> list_recent_log_files(std::uint32_t days);

LogDiagnosis diagnose_log_dir(const std::filesystem::path& dir, std::string_view today);
// The last three days of the program's log folder; never fails.
LogDiagnosis diagnose_log_files();

}  // namespace vexlo
