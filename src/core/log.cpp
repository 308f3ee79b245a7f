/*
 * Builds timestamped log lines, sends each one to stderr and, once a folder is set, appends it to
 * a file named after the local date. The folder and the file work have separate mutexes: write_log
 * copies the folder out under the first and lets it go before append_to_file takes the second, so
 * the two are not held together. Pruning judges a file's age by the date in its name, not by its
 * timestamps, so the name built in append_to_file and the one parsed in prune_log_files must stay
 * in step.
 */
#include "core/log.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "util/file_io.hpp"
#include "util/local_time.hpp"
#include "util/path_text.hpp"
#include "util/text_case.hpp"

namespace vexlo {
namespace {

// Counts code points, not bytes: 300 of them can take up to 1200 bytes of UTF-8, which is what
// sanitize_log_text reserves at most.
constexpr std::size_t kMaxMessageChars = 300;

std::mutex g_dir_mutex;  // guards g_log_dir
std::filesystem::path g_log_dir;

// Serialises the file half of write_log (size check, rotation, append).
std::mutex g_file_mutex;

std::tm local_now() { return local_time(now_unix_ms() / 1000); }

std::string format_tm(const std::tm& tm, const char* pattern) {
  char buffer[64];
  // strftime returns 0 when the result does not fit the buffer, which gives an empty text here.
  std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
  return std::string(buffer, n);
}

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
  }
  return "INFO";
}

void append_to_file(const std::filesystem::path& dir, std::string_view line) {
  std::lock_guard lock(g_file_mutex);
  std::filesystem::path current = dir / ("app-" + today_date_string() + ".log");
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(current, ec);
  // The size is checked before the append, so a file can pass the limit by its last line. For the
  // first line of a day file_size fails and rotation is skipped. The previous ".1" is removed
  // first, so a day keeps one rotated file; if the rename fails, the line still goes to the
  // current file.
  if (!ec && size > kLogFileMaxBytes) {
    std::filesystem::path rotated = current;
    rotated += ".1";
    std::filesystem::remove(rotated, ec);
    std::filesystem::rename(current, rotated, ec);
  }
  (void)append_file(current, line);
}

// Days since the Unix epoch of a "%Y-%m-%d" date text (1–4 digit year, 1–2 digit month and day).
std::optional<std::int64_t> parse_date_days(std::string_view text) {
  // Takes digits off the front of the text. A number that is too long leaves a digit behind, and
  // the next check fails on it: in "2024-011-05" the month is 01 and a "1" stands where the dash
  // should be.
  auto take_number = [&text](std::size_t max_digits) -> std::optional<int> {
    std::size_t n = 0;
    int value = 0;
    while (n < text.size() && n < max_digits && text[n] >= '0' && text[n] <= '9') {
      value = value * 10 + (text[n] - '0');
      ++n;
    }
    if (n == 0) return std::nullopt;
    text.remove_prefix(n);
    return value;
  };
  auto take_dash = [&text]() {
    if (text.empty() || text.front() != '-') return false;
    text.remove_prefix(1);
    return true;
  };
  auto year = take_number(4);
  if (!year || !take_dash()) return std::nullopt;
  auto month = take_number(2);
  if (!month || !take_dash()) return std::nullopt;
  auto day = take_number(2);
  if (!day || !text.empty()) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses dates that are well formed but not in the calendar, such as 2024-02-30.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date).time_since_epoch().count();
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string sanitize_log_text(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxMessageChars * 4));
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i < text.size() && chars < kMaxMessageChars) {
    std::size_t start = i;
    char32_t c = next_code_point_whole(text, i);
    ++chars;
    // Line breaks are control characters too, so a message with several lines still takes one line
    // in the log.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      out += '?';
    } else if (c == 0xFFFD) {
      out += "\xEF\xBF\xBD";  // also for an invalid sequence
    } else {
      out.append(text.data() + start, i - start);
    }
  }
  return out;
}

void set_log_dir(const std::filesystem::path& dir) {
  std::lock_guard lock(g_dir_mutex);
  if (g_log_dir.empty()) g_log_dir = dir;
}

std::filesystem::path log_dir() {
  std::lock_guard lock(g_dir_mutex);
  return g_log_dir;
}

void reset_log_dir_for_tests() {
  std::lock_guard lock(g_dir_mutex);
  g_log_dir.clear();
}

std::string today_date_string() { return format_tm(local_now(), "%Y-%m-%d"); }

void write_log(LogLevel level, std::string_view message) {
  std::string line = "[" + format_tm(local_now(), "%Y-%m-%d %H:%M:%S") + "] [" + level_name(level) + "] ";
  line += sanitize_log_text(message);
  line += '\n';
  write_stderr(line);
  std::filesystem::path dir = log_dir();
  if (dir.empty()) return;
  append_to_file(dir, line);
}

void prune_log_files() {
  std::filesystem::path dir = log_dir();
  if (dir.empty()) return;
  auto today = parse_date_days(today_date_string());
  if (!today) return;
  // A file dated exactly 14 days before today is still kept; one dated 15 days before goes.
  const std::int64_t cutoff = *today - kLogRetainDays;

  struct Candidate {
    std::filesystem::path path;
    std::int64_t day;
    std::uintmax_t size;
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::string name = path_to_utf8(entry.path().filename());
    // Current and rotated files both pass: "app-2024-05-01.log.1" loses its first four characters
    // and is cut at the first dot, which leaves "2024-05-01".
    if (name.rfind("app-", 0) != 0 || !(ends_with(name, ".log") || ends_with(name, ".log.1"))) continue;
    std::string_view rest = std::string_view(name).substr(4);
    auto day = parse_date_days(rest.substr(0, rest.find('.')));
    if (!day) continue;
    std::error_code status_ec;
    // is_regular_file follows links, so symbolic links need their own test to be left alone.
    if (!entry.is_regular_file(status_ec) || entry.is_symlink(status_ec)) continue;
    std::uintmax_t size = entry.file_size(status_ec);
    if (status_ec) continue;
    candidates.push_back({entry.path(), *day, size});
  }

  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.day < b.day; });
  std::uintmax_t total = 0;
  for (const auto& c : candidates) total += c.size;
  for (const auto& c : candidates) {
    if (c.day == *today) continue;
    // Oldest first, until the rest fits. With 60,000,000 bytes for each of today and the two days
    // before, the total of 180,000,000 is over the limit; deleting the oldest leaves 120,000,000
    // and the loop keeps the others.
    if (c.day >= cutoff && total <= kLogTotalMaxBytes) continue;
    std::error_code remove_ec;
    // The total falls only when a file was really removed, so one that cannot be deleted makes the
    // next oldest go in its place.
    if (std::filesystem::remove(c.path, remove_ec) && !remove_ec) total -= std::min(total, c.size);
  }
}

}  // namespace vexlo
