/*
 * Runs the log writer against a temporary folder and a clock moved to chosen dates, since file
 * names, time stamps and pruning depend on the local date. The fixture sets the folder before each
 * test, then takes back the clock shift and the folder setting, which would otherwise reach later
 * tests. The tests go from single lines through text cleaning and rotation to pruning by age and
 * by total size.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <set>

#include "core/clock.hpp"
#include "app/scoped_test_env.hpp"
#include "platform/clock.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
constexpr auto read_file = testing_support::read_file_text;

constexpr std::uint64_t kMiB = 1024 * 1024;

// A log folder of its own and a machine clock set to a chosen local time; both restored afterwards.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // set_log_dir keeps the first folder it is given, so one left by an earlier test has to be
    // dropped first.
    reset_log_dir_for_tests();
    dir_ = temp_.path() / "logs";
    fs::create_directories(dir_);
    set_log_dir(dir_);
  }
  void TearDown() override {
    platform::advance_clock_ms(-moved_ms_);
    reset_log_dir_for_tests();
  }

  void set_local_time(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime work out whether daylight saving applies on that date; a fixed 0 could put
    // summer times an hour off.
    tm.tm_isdst = -1;
    std::int64_t delta = static_cast<std::int64_t>(std::mktime(&tm)) * 1000 - now_unix_ms();
    platform::advance_clock_ms(delta);
    // now_unix_ms already includes earlier shifts, so a second call adds just the difference, and
    // TearDown takes back the sum.
    moved_ms_ += delta;
  }

  // A file of the given size that takes no disk space.
  void make_file(const std::string& name, std::uint64_t size) {
    // Opening the stream empties a file left by an earlier step before it is resized.
    std::ofstream(dir_ / name).close();
    fs::resize_file(dir_ / name, size);
  }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.insert(entry.path().filename().string());
    return out;
  }

  TempFolder temp_;
  fs::path dir_;
  std::int64_t moved_ms_ = 0;
};

TEST_F(LogTest, WritesOneFormattedLineToTodaysFileAndStderr) {
  set_local_time(2025, 3, 7, 14, 5, 9);
  ::testing::internal::CaptureStderr();
  write_log(LogLevel::Warn, "[paths] 第一行\n第二行");
  std::string err = ::testing::internal::GetCapturedStderr();

  const std::string expected = "[2025-03-07 14:05:09] [WARN] [paths] 第一行?第二行\n";
  EXPECT_EQ(err, expected);
  EXPECT_EQ(read_file(dir_ / "app-2025-03-07.log"), expected);
  EXPECT_EQ(today_date_string(), "2025-03-07");

  write_log(LogLevel::Error, "x");
  EXPECT_EQ(read_file(dir_ / "app-2025-03-07.log"), expected + "[2025-03-07 14:05:09] [ERROR] x\n");
}

TEST_F(LogTest, LinesFollowTheLocalDateOfTheirWriting) {
  set_local_time(2025, 3, 7, 23, 59, 59);
  write_log(LogLevel::Info, "late");
  set_local_time(2025, 3, 8, 0, 0, 1);
  write_log(LogLevel::Info, "early");
  EXPECT_EQ(read_file(dir_ / "app-2025-03-07.log"), "[2025-03-07 23:59:59] [INFO] late\n");
  EXPECT_EQ(read_file(dir_ / "app-2025-03-08.log"), "[2025-03-08 00:00:01] [INFO] early\n");
}

TEST_F(LogTest, LinesBeforeTheFolderIsSetReachOnlyStderr) {
  // Undoes the fixture's set_log_dir. The folder still exists on disk, so an empty listing shows
  // that nothing was written there.
  reset_log_dir_for_tests();
  ::testing::internal::CaptureStderr();
  write_log(LogLevel::Info, "[paths] early");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("] [INFO] [paths] early\n"), std::string::npos);
  EXPECT_TRUE(names().empty());
  prune_log_files();  // no folder: nothing to do, nothing to crash on
}

TEST_F(LogTest, FolderIsSetOnlyOnce) {
  set_log_dir(temp_.path() / "elsewhere");
  EXPECT_EQ(log_dir(), dir_);
}

TEST(SanitizeLogText, CutsAndReplacesControlCharacters) {
  std::string chinese_300, chinese_301;
  for (int i = 0; i < 300; ++i) chinese_300 += "汉";
  chinese_301 = chinese_300 + "字";
  struct Case {
    std::string input;
    std::string expected;
  };
  // The cut counts characters, not bytes. U+0085 and U+009F take two bytes each but become one
  // question mark, while U+00A0, just past that control range, stays. The byte FF is not valid
  // UTF-8 and turns into U+FFFD. The explicit length 5 keeps the zero byte inside the input.
  const Case cases[] = {
      {std::string(400, 'a'), std::string(300, 'a')},
      {chinese_300, chinese_300},  // 900 bytes, still 300 characters
      {chinese_301, chinese_300},
      {"a\nb\tc\rd", "a?b?c?d"},
      {std::string("nul\0x", 5), "nul?x"},
      {"del\x7f c1\xC2\x85 c1end\xC2\x9F", "del? c1? c1end?"},
      {"nbsp\xC2\xA0 é 🙂", "nbsp\xC2\xA0 é 🙂"},
      {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_log_text(c.input), c.expected) << c.input;
}

TEST_F(LogTest, RotatesOnlyPastTheSizeCap) {
  set_local_time(2025, 3, 7);
  const std::string current = "app-2025-03-07.log";
  // A file exactly at the cap is still appended to, which takes it past the cap. From one byte
  // over, the next write first moves the file to .1 and starts a new one.
  make_file(current, kLogFileMaxBytes);
  write_log(LogLevel::Info, "at cap");
  EXPECT_FALSE(fs::exists(dir_ / (current + ".1")));
  EXPECT_GT(fs::file_size(dir_ / current), kLogFileMaxBytes);

  make_file(current, kLogFileMaxBytes + 1);
  write_log(LogLevel::Info, "after rotation");
  EXPECT_EQ(fs::file_size(dir_ / (current + ".1")), kLogFileMaxBytes + 1);
  EXPECT_EQ(read_file(dir_ / current), "[2025-03-07 12:00:00] [INFO] after rotation\n");

  // A second rotation on the same day replaces the first rotated copy.
  make_file(current, kLogFileMaxBytes + 7);
  write_log(LogLevel::Info, "again");
  EXPECT_EQ(fs::file_size(dir_ / (current + ".1")), kLogFileMaxBytes + 7);
  EXPECT_EQ(read_file(dir_ / current), "[2025-03-07 12:00:00] [INFO] again\n");
}

TEST_F(LogTest, PruneDeletesByAgeAndLeavesOddNamesAlone) {
  set_local_time(2025, 3, 20);
  // With 20 March as today, 6 March is 14 days old and stays; 5 March is 15 days old and goes,
  // together with its .1 copy. Month 13 and 30 February are not dates, and .2 is not a suffix that
  // rotation makes, so those names are left.
  for (const char* name : {"app-2025-03-06.log", "app-2025-03-05.log", "app-2025-03-05.log.1", "app-2025-03-20.log",
                           "app-2025-13-01.log", "app-notes.log", "app-2025-03-01.log.2", "app-2024-02-30.log",
                           "other-2025-01-01.log", "target.bin"}) {
    make_file(name, 10);
  }
  // A folder and a link with old log names must survive the pruning too.
  fs::create_directory(dir_ / "app-2025-03-01.log");
  fs::create_symlink(dir_ / "target.bin", dir_ / "app-2025-03-02.log");

  prune_log_files();
  EXPECT_EQ(names(), (std::set<std::string>{"app-2025-03-06.log", "app-2025-03-20.log", "app-2025-13-01.log",
                                            "app-notes.log", "app-2025-03-01.log.2", "app-2024-02-30.log",
                                            "other-2025-01-01.log", "target.bin", "app-2025-03-01.log",
                                            "app-2025-03-02.log"}));
}

TEST_F(LogTest, PruneDeletesOldestUntilTheTotalFitsButNeverToday) {
  set_local_time(2025, 3, 20);
  // These add up to 200 MiB. Deleting 10 March leaves 140 and deleting 12 March leaves 80, where
  // it stops; the rotated copy is ranked by the date in its name. All are recent enough to escape
  // the age rule.
  make_file("app-2025-03-15.log", 50 * kMiB);
  make_file("app-2025-03-10.log", 60 * kMiB);
  make_file("app-2025-03-12.log.1", 60 * kMiB);
  make_file("app-2025-03-20.log", 30 * kMiB);
  prune_log_files();
  EXPECT_EQ(names(), (std::set<std::string>{"app-2025-03-15.log", "app-2025-03-20.log"}));

  // Today's files alone above the limit: everything else goes, they stay.
  make_file("app-2025-03-20.log", 100 * kMiB);
  make_file("app-2025-03-20.log.1", 50 * kMiB);
  make_file("app-2025-03-19.log", 1);
  prune_log_files();
  EXPECT_EQ(names(), (std::set<std::string>{"app-2025-03-20.log", "app-2025-03-20.log.1"}));
}

}  // namespace
}  // namespace vexlo
