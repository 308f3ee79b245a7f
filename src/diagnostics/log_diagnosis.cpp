/*
 * Turns the recent log files into counts, a short list of distinct problems and findings with
 * advice for the user. Files are chosen by the date in their names, read line by line and parsed
 * into a bounded queue of entries; diagnose_log_dir then groups the warnings and errors by
 * message, tests the queue against a fixed rule table and adds general findings where no rule
 * explains the result. The file listing and the line reader also serve the error report's excerpt,
 * so a change to either affects both.
 */
#include "diagnostics/log_diagnosis.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <unordered_map>

#include "core/log.hpp"
#include "util/path_text.hpp"
#include "util/text_case.hpp"
#include "util/text.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// Counts, groups and findings see only the entries still in the queue, INFO included; total_lines
// counts every line read.
constexpr std::size_t kRingCapacity = 100'000;
constexpr std::size_t kRecentGroups = 15;
// In code points, not bytes. Rules and grouping work on the cut message: a pattern beyond this
// length is not found, and messages that differ only after it fall into one group.
constexpr std::size_t kMessageChars = 200;

// A rule applies when at least one pattern occurs in the message and no exclusion does. Unused
// places hold empty strings, which contains() ignores.
struct Rule {
  std::array<std::string_view, 3> patterns;
  std::array<std::string_view, 2> exclusions;
  DiagnosisFinding finding;
};

const std::array<Rule, 5>& pattern_rules() {
  static const std::array<Rule, 5> rules = {{
      {{"快捷键注册失败", "注册失败，可能已被其他程序占用", "Failed to register hotkey"},
       {},
       {"error", "快捷键注册失败",
        "热键被其他程序占用，或两个快捷键设置成了同一组合。到设置→快捷键更换一个组合，或找到占用它的程序"}},
      {{"Win+V 接管", "WH_KEYBOARD_LL 安装失败", ""},
       {},
       {"error", "Win+V 接管钩子安装失败", "低级键盘钩子被拦截（常见于安全软件）。可将本应用加入信任列表，或不用 Win+V 接管"}},
      {{"模拟 Ctrl+V 失败", "[paste] 前台仍为本应用窗口", ""},
       {},
       {"warn", "向目标应用粘贴失败",
        "目标应用以管理员权限运行时，普通权限的本应用无法向其发送按键。右键以管理员身份运行本应用即可"}},
      {{"uncaughtException", "unhandledRejection", "panic"},
       {"latest.yml", "自动更新"},
       {"error", "进程异常 / 未捕获错误",
        "运行中出现过异常。若伴随功能失灵（热键无效、面板不弹），用下方\"重启应用\"恢复；频繁出现请带日志反馈"}},
      {{"设置文件已损坏", "", ""},
       {},
       {"warn", "设置文件损坏，已用默认设置启动", "设置文件无法解析，已自动备份损坏文件并重置为默认设置（历史数据不受影响）"}},
  }};
  return rules;
}

// Added when errors were counted but no rule produced a finding of severity "error".
const DiagnosisFinding kUnclassifiedErrors{
    "error", "运行中出现过错误", "日志中存在未归类的错误记录，可展开下方\"最近异常\"查看详情；反复出现请带诊断报告反馈"};
const DiagnosisFinding kWarnings{"warn", "运行中出现过警告", "部分功能可能发生过降级或重试，通常可自愈；持续出现请查看最近异常"};
const DiagnosisFinding kAllClear{"info", "运行日志正常", "最近几天没有错误或警告记录，各组件按预期工作"};

// An empty part must not match: find("") succeeds on every text, so each rule with an unused place
// would apply to every message or be excluded from all.
bool contains(std::string_view text, std::string_view part) { return !part.empty() && text.find(part) != std::string_view::npos; }

bool matches(const Rule& rule, std::string_view message) {
  bool hit = std::any_of(rule.patterns.begin(), rule.patterns.end(), [&](auto p) { return contains(message, p); });
  if (!hit) return false;
  return std::none_of(rule.exclusions.begin(), rule.exclusions.end(), [&](auto e) { return contains(message, e); });
}

// Days since the epoch of a "YYYY-MM-DD" text; none unless it is exactly a valid date of that form.
std::optional<std::int64_t> date_days(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Checking the digits first means the stoi calls below cannot throw.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  int y = std::stoi(std::string(text.substr(0, 4)));
  unsigned m = static_cast<unsigned>(std::stoi(std::string(text.substr(5, 2))));
  unsigned d = static_cast<unsigned>(std::stoi(std::string(text.substr(8, 2))));
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  // Refuses dates the calendar does not have, such as 2023-02-29. A valid one becomes a day
  // number: 2024-01-01 gives 19723.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd).time_since_epoch().count();
}

// Lower ranks are listed first; a severity other than "error" or "warn" ranks with "info".
int severity_rank(const std::string& severity) {
  if (severity == "error") return 0;
  if (severity == "warn") return 1;
  return 2;
}

OrderedJson entry_json(const LogEntry& e) {
  OrderedJson out = OrderedJson::object();
  out["time"] = e.time;
  out["level"] = e.level;
  out["message"] = e.message;
  // The key is left out for an entry that was not grouped.
  if (e.count) out["count"] = *e.count;
  return out;
}

}  // namespace

OrderedJson to_json(const LogDiagnosis& d) {
  OrderedJson out = OrderedJson::object();
  out["files"] = d.files;
  out["totalLines"] = d.total_lines;
  out["errorCount"] = d.error_count;
  out["warnCount"] = d.warn_count;
  out["recent"] = OrderedJson::array();
  for (const auto& e : d.recent) out["recent"].push_back(entry_json(e));
  out["findings"] = OrderedJson::array();
  for (const auto& f : d.findings)
    out["findings"].push_back(OrderedJson{{"severity", f.severity}, {"title", f.title}, {"detail", f.detail}});
  return out;
}

std::expected<std::optional<std::string>, std::string> next_text_line(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) {
    if (in.bad()) return std::unexpected(std::string("读取失败"));
    return std::optional<std::string>();
  }
  if (in.bad()) return std::unexpected(std::string("读取失败"));
  if (!is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  // Only a line ended by "\n" loses a "\r" before it; a last unterminated line stays as it is.
  if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
  return std::optional<std::string>(std::move(line));
}

// For "[2024-05-01 10:00:00] [WARN] slow disk", p is 20, so the time is the 19 characters after
// the first bracket; q is 4, which leaves "WARN" and "slow disk". A line of another shape, such as
// the continuation of a multi-line message, gives none.
std::optional<LogEntry> parse_log_line(std::string_view line) {
  if (line.size() < 24 || line.front() != '[') return std::nullopt;
  std::size_t p = line.find("] [");
  if (p == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(p + 3);
  std::size_t q = rest.find("] ");
  if (q == std::string_view::npos || q == 0) return std::nullopt;
  std::string_view level = rest.substr(0, q);
  if (level != "ERROR" && level != "WARN" && level != "INFO") return std::nullopt;
  return LogEntry{std::string(line.substr(1, p - 1)), std::string(level),
                  first_code_points(rest.substr(q + 2), kMessageChars), std::nullopt};
}

std::vector<std::string> list_log_files_in(const fs::path& dir, std::uint32_t days, std::string_view today) {
  std::vector<std::string> names;
  auto today_days = date_days(today);
  if (dir.empty() || !today_days) return names;
  // Today counts as one of the days: 3 days on 2024-05-10 give a cutoff of 2024-05-08. The
  // widening cast keeps 0 days from wrapping around; the cutoff is then tomorrow.
  std::int64_t cutoff = *today_days - (static_cast<std::int64_t>(days) - 1);
  std::error_code ec;
  // The error code forms suppress filesystem exceptions here: a folder that cannot be opened gives
  // an empty list, and an error midway keeps the names found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = path_to_valid_utf8(it->path().filename());
    if (!name.starts_with("app-")) continue;
    std::string_view rest = std::string_view(name).substr(4);
    // The date ends at the first dot, so app-2024-05-08.log and app-2024-05-08.1.log both belong
    // to that day. The view points into name, which is why the date is parsed before name is
    // moved.
    auto date = date_days(rest.substr(0, rest.find('.')));
    if (date && *date >= cutoff) names.push_back(std::move(name));
  }
  // With dates written as YYYY-MM-DD, byte order is day order; the queue and the report excerpt
  // rely on it when they drop their oldest lines first.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> list_recent_log_files(std::uint32_t days) {
  return list_log_files_in(log_dir(), days, today_date_string());
}

LogDiagnosis diagnose_log_dir(const fs::path& dir, std::string_view today) {
  LogDiagnosis result;
  std::deque<LogEntry> ring;
  for (const auto& name : list_log_files_in(dir, 3, today)) {
    std::ifstream in(dir / name, std::ios::binary);
    if (!in) continue;
    result.files.push_back(name);
    for (;;) {
      auto line = next_text_line(in);
      // An unreadable or non-UTF-8 line ends this file without being counted; the next file is
      // still read.
      if (!line || !*line) break;
      ++result.total_lines;
      if (auto entry = parse_log_line(**line)) {
        if (ring.size() == kRingCapacity) ring.pop_front();
        ring.push_back(std::move(*entry));
      }
    }
  }

  std::vector<LogEntry> groups;
  // Maps a message to its index in groups; an index stays valid when the vector grows, unlike a
  // pointer.
  std::unordered_map<std::string, std::size_t> group_of;
  for (const auto& e : ring) {
    if (e.level == "INFO") continue;
    (e.level == "WARN" ? result.warn_count : result.error_count) += 1;
    // The level is not part of the key: the same text logged as WARN and then as ERROR forms one
    // group, which keeps the first level and takes the latest time.
    auto [it, fresh] = group_of.try_emplace(e.message, groups.size());
    if (fresh) {
      groups.push_back(e);
      groups.back().count = 1;
    } else {
      auto& g = groups[it->second];
      ++*g.count;
      g.time = e.time;
    }
  }
  // Repeats move a group's time forward, so first-seen order is no longer time order. Times are
  // compared as text, and equal times keep their order.
  std::stable_sort(groups.begin(), groups.end(), [](const LogEntry& a, const LogEntry& b) { return a.time < b.time; });
  // Walks back from the newest group: with 20 groups it takes indexes 19 down to 5.
  for (std::size_t i = 0; i < groups.size() && i < kRecentGroups; ++i) result.recent.push_back(groups[groups.size() - 1 - i]);

  for (const auto& rule : pattern_rules()) {
    // INFO entries are searched too, and a rule adds its finding once however many entries match.
    if (std::any_of(ring.begin(), ring.end(), [&](const LogEntry& e) { return matches(rule, e.message); }))
      result.findings.push_back(rule.finding);
  }
  bool has_error = std::any_of(result.findings.begin(), result.findings.end(), [](auto& f) { return f.severity == "error"; });
  // One unexplained error beside a matched "warn" rule still adds the general error finding, so
  // counted errors always have a finding of that severity.
  if (result.error_count > 0 && !has_error) result.findings.push_back(kUnclassifiedErrors);
  if (result.findings.empty()) result.findings.push_back(result.warn_count > 0 ? kWarnings : kAllClear);
  // Errors come first; the stable sort keeps table order within one severity.
  std::stable_sort(result.findings.begin(), result.findings.end(),
                   [](const auto& a, const auto& b) { return severity_rank(a.severity) < severity_rank(b.severity); });
  return result;
}

// With no log folder the result has zero counts and the all-clear finding, so an error report is
// skipped.
LogDiagnosis diagnose_log_files() {
  fs::path dir = log_dir();
  if (dir.empty()) return diagnose_log_dir({}, today_date_string());
  return diagnose_log_dir(dir, today_date_string());
}

}  // namespace vexlo
