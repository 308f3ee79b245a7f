/*
 * Checks how log text becomes a diagnosis. Lines are parsed into entries, files are chosen by the
 * date in their name, entries with the same message are merged into counted groups, and rules turn
 * the result into titled findings. Most tests write files into a temporary folder and pass a fixed
 * date, so the results do not depend on the day they run. The last one goes through the logger's
 * own folder setting, which it leaves unset.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/log.hpp"
#include "diagnostics/log_diagnosis.hpp"
#include "storage/storage_fixture.hpp"

namespace vexlo {
namespace {

constexpr const char* kToday = "2026-12-14";

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The time argument starts with the day of the month: "14 11:00:00" gives "[2026-12-14 11:00:00]".
std::string line(const std::string& time, const std::string& level, const std::string& message) {
  return "[2026-12-" + time + "] [" + level + "] " + message + "\n";
}

std::vector<std::string> titles(const LogDiagnosis& d) {
  std::vector<std::string> out;
  for (const auto& f : d.findings) out.push_back(f.title);
  return out;
}

TEST(LogLineParse, AcceptsOnlyTheLoggerShape) {
  auto entry = parse_log_line("[2026-12-13 10:00:00] [ERROR] [clipboard] 读取失败");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->time, "2026-12-13 10:00:00");
  EXPECT_EQ(entry->level, "ERROR");
  EXPECT_EQ(entry->message, "[clipboard] 读取失败");
  EXPECT_FALSE(entry->count);

  // Each string breaks one part of the shape: it is too short, has a level in mixed case, a level
  // that is not accepted, no space after the level, or no opening bracket.
  for (const char* bad : {"[2026-12-13] [INFO] abc",  // 23 bytes
                          "[2026-12-13 10:00:00] [Warn] something", "[2026-12-13 10:00:00] [DEBUG] something",
                          "[2026-12-13 10:00:00] [WARN]something", "2026-12-13 10:00:00] [WARN] something"})
    EXPECT_FALSE(parse_log_line(bad)) << bad;

  std::string long_message;
  for (int i = 0; i < 250; ++i) long_message += "错";
  auto cut = parse_log_line("[2026-12-13 10:00:00] [WARN] " + long_message);
  ASSERT_TRUE(cut);
  // The limit is 200 characters, not bytes. This character takes 3 bytes in UTF-8, so 250 of them
  // are cut to 600 bytes and none is split.
  EXPECT_EQ(cut->message.size(), 200u * 3);
}

// The result has two layers, and a caller must check both: the outer one fails on invalid UTF-8,
// the inner one is empty at the end of the input.
TEST(LogLineReader, StripsLineEndsAndStopsAtInvalidUtf8) {
  std::istringstream in("a\r\nb\n\xff\xfe\nc");
  EXPECT_EQ(**next_text_line(in), "a");
  EXPECT_EQ(**next_text_line(in), "b");
  EXPECT_FALSE(next_text_line(in).has_value());
  std::istringstream last("tail\r");
  // A carriage return is removed only in front of a newline, so this one at the very end stays.
  EXPECT_EQ(**next_text_line(last), "tail\r");
  EXPECT_FALSE(*next_text_line(last));
}

TEST(LogFileSelection, KeepsDailyFilesOfTheLastDays) {
  test::TempDir dir;
  for (const char* name : {"app-2026-12-14.log", "app-2026-12-14.log.1", "app-2026-12-12.log", "app-2026-12-11.log",
                           "app-2027-01-01.log", "app-2020-01-01.log", "app-notadate.log", "app-.log",
                           "readme-2026-12-13.log", "app-2026-02-30.log"})
    write_file(dir.path() / name, "x\n");
  // Three days counted back from the 14th reach the 12th but not the 11th. The date in 2027 is
  // kept, so a later date does not exclude a file. Rotated files count too, and the names come
  // back sorted.
  EXPECT_EQ(list_log_files_in(dir.path(), 3, kToday),
            (std::vector<std::string>{"app-2026-12-12.log", "app-2026-12-14.log", "app-2026-12-14.log.1",
                                      "app-2027-01-01.log"}));
  // A fourth day adds the file of the 11th to the four above.
  EXPECT_EQ(list_log_files_in(dir.path(), 4, kToday).size(), 5u);
  EXPECT_TRUE(list_log_files_in(dir.path() / "missing", 3, kToday).empty());
}

TEST(LogDiagnosisTest, CountsGroupsAndOrdersRecent) {
  test::TempDir dir;
  // The rotated file holds the older lines of the day but is read second.
  write_file(dir.path() / "app-2026-12-14.log",
             line("14 11:00:00", "WARN", "[net] 重试") + line("14 11:30:00", "ERROR", "[net] 重试") +
                 line("14 12:00:00", "INFO", "[app] 启动") + "garbage line\n\n");
  write_file(dir.path() / "app-2026-12-14.log.1", line("14 09:00:00", "WARN", "[disk] 慢"));
  write_file(dir.path() / "app-2026-12-13.log", line("13 08:00:00", "WARN", "[disk] 慢"));
  auto d = diagnose_log_dir(dir.path(), kToday);
  EXPECT_EQ(d.files, (std::vector<std::string>{"app-2026-12-13.log", "app-2026-12-14.log", "app-2026-12-14.log.1"}));
  // 5 + 1 + 1 = 7: the garbage line and the blank line count as well, although neither gives an
  // entry.
  EXPECT_EQ(d.total_lines, 7u);
  EXPECT_EQ(d.warn_count, 3u);
  EXPECT_EQ(d.error_count, 1u);
  ASSERT_EQ(d.recent.size(), 2u);
  EXPECT_EQ(d.recent[0].message, "[net] 重试");
  EXPECT_EQ(d.recent[0].level, "WARN");  // the first occurrence's level stays
  // Messages alone decide the group, so the WARN and the ERROR with the same text are merged into
  // one entry, which takes the time of the later one.
  EXPECT_EQ(d.recent[0].count, 2u);
  EXPECT_EQ(d.recent[0].time, "2026-12-14 11:30:00");
  EXPECT_EQ(d.recent[1].time, "2026-12-14 09:00:00");  // last in reading order
  // The error finding takes the place of the general warning finding, although three warnings were
  // logged.
  EXPECT_EQ(titles(d), std::vector<std::string>{"运行中出现过错误"});

  auto json = to_json(d);
  std::vector<std::string> keys;
  for (auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"files", "totalLines", "errorCount", "warnCount", "recent", "findings"}));
  EXPECT_EQ(json["recent"][0]["count"], 2);
}

TEST(LogDiagnosisTest, RecentKeepsFifteenNewestGroups) {
  test::TempDir dir;
  std::string text;
  // Starting at 10 keeps the seconds two digits wide. The 20 different messages run from w10 to
  // w29, so the newest 15 end at w15.
  for (int i = 10; i < 30; ++i) text += line("14 10:00:" + std::to_string(i), "WARN", "w" + std::to_string(i));
  write_file(dir.path() / "app-2026-12-14.log", text);
  auto d = diagnose_log_dir(dir.path(), kToday);
  ASSERT_EQ(d.recent.size(), 15u);
  EXPECT_EQ(d.recent.front().message, "w29");
  EXPECT_EQ(d.recent.back().message, "w15");
  EXPECT_EQ(titles(d), std::vector<std::string>{"运行中出现过警告"});
}

TEST(LogDiagnosisTest, FindingRules) {
  struct Case {
    std::string name;
    std::string lines;
    std::vector<std::string> expected;
  };
  // A specific finding replaces the general warning one. The general error finding is left out
  // beside the hook failure but added beside the paste failure. The word panic counts even at
  // INFO, except in the updater line. Titles are compared in order, so the settings line comes
  // last although it was logged first.
  std::vector<Case> cases = {
      {"nothing", line("14 10:00:00", "INFO", "[app] 启动"), {"运行日志正常"}},
      {"hotkey and warnings",
       line("14 10:00:00", "WARN", "[hotkey] 面板快捷键注册失败：Alt+V，可能已被其他程序占用（x）") +
           line("14 10:00:01", "WARN", "[x] y"),
       {"快捷键注册失败"}},
      {"panic in INFO", line("14 10:00:00", "INFO", "[app] panic at x"), {"进程异常 / 未捕获错误"}},
      {"panic excluded", line("14 10:00:00", "INFO", "[updater] panic 自动更新"), {"运行日志正常"}},
      {"severity order",
       line("14 10:00:00", "WARN", "[settings] 设置文件已损坏，原文件备份为 x") +
           line("14 10:00:01", "ERROR", "[win-v-hook] WH_KEYBOARD_LL 安装失败（可能被安全软件拦截），60 秒后重试") +
           line("14 10:00:02", "WARN", "[paste] 模拟 Ctrl+V 失败"),
       {"Win+V 接管钩子安装失败", "向目标应用粘贴失败", "设置文件损坏，已用默认设置启动"}},
      {"warn rule plus error adds rule 6",
       line("14 10:00:00", "ERROR", "[paste] 前台仍为本应用窗口") ,
       {"运行中出现过错误", "向目标应用粘贴失败"}},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the lines of earlier cases out of the count.
    test::TempDir dir;
    write_file(dir.path() / "app-2026-12-14.log", c.lines);
    EXPECT_EQ(titles(diagnose_log_dir(dir.path(), kToday)), c.expected) << c.name;
  }
}

TEST(LogDiagnosisTest, UnsetLogFolderGivesTheAllClearFinding) {
  // The folder setting outlasts a single test, so it is cleared here before the test relies on it
  // being unset.
  reset_log_dir_for_tests();
  auto d = diagnose_log_files();
  EXPECT_TRUE(d.files.empty());
  EXPECT_EQ(d.total_lines, 0u);
  EXPECT_EQ(titles(d), std::vector<std::string>{"运行日志正常"});
  EXPECT_TRUE(list_recent_log_files(5).empty());
}

}  // namespace
}  // namespace vexlo
