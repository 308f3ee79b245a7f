/*
 * Checks when the next update check is due and which downloaded installers are cleared away. The
 * functions take the current time as an argument, in Unix milliseconds, so no test waits for a
 * clock. The calendar plans also depend on the process time zone: a ZoneTest must call use_zone()
 * before it builds times with local(), or they belong to another zone.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/scoped_test_env.hpp"
#include "updater/check.hpp"

namespace vexlo {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// Local time zone for the test, restored afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  void use_zone(const char* zone) {
    env_.set("TZ", zone);
    // localtime_r need not reread TZ by itself, so the library is told about the change.
    tzset();
  }
  // Unix ms of a local date and time in the current zone.
  static std::int64_t local(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Lets mktime decide whether summer time applies on that date; 0 would put summer dates an
    // hour off.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t)) * 1000;
  }
  // Members end in reverse order: the zone variable is restored before the library reads it again.
  struct ReadZoneAgain {
    ~ReadZoneAgain() { tzset(); }
  } read_zone_again_;
  testing_support::ScopedEnv env_;
};

TEST(DailyPlan, ThirtyMinutesAfterTheLastCheckOrAtOnce) {
  std::int64_t ten = 1'767'261'600'000;  // some 10:00
  EXPECT_EQ(next_daily_check_at(0, ten), ten) << "never checked";
  // The thirty minutes run from the last check, not from now.
  EXPECT_EQ(next_daily_check_at(ten, ten + kMinute), ten + 30 * kMinute);
  EXPECT_EQ(next_daily_check_at(ten, ten - kHour), ten - kHour) << "clock set back";
  // Adding thirty minutes to this last check would overflow the 64-bit value.
  EXPECT_EQ(next_daily_check_at(INT64_MAX - 5, INT64_MAX), INT64_MAX) << "saturates";
}

TEST_F(ZoneTest, WeeklyAndMonthlyPlansTable) {
  use_zone("UTC");
  // Weekly means Monday 08:00 and monthly means the first at 08:00, in each case strictly after
  // the last check: one made at exactly 08:00 on Monday moves the next to the following Monday.
  struct Case {
    CalendarPlan plan;
    std::int64_t last;
    std::int64_t next;
  };
  // 2026-01-05 is a Monday.
  const Case cases[] = {
      {CalendarPlan::Weekly, local(2026, 1, 5, 7, 59, 59), local(2026, 1, 5, 8)},
      {CalendarPlan::Weekly, local(2026, 1, 5, 8), local(2026, 1, 12, 8)},
      {CalendarPlan::Weekly, local(2026, 1, 11, 23), local(2026, 1, 12, 8)},
      {CalendarPlan::Weekly, local(2026, 1, 6, 9), local(2026, 1, 12, 8)},
      {CalendarPlan::Weekly, local(2026, 12, 29, 9), local(2027, 1, 4, 8)},
      {CalendarPlan::Monthly, local(2026, 3, 1, 7), local(2026, 3, 1, 8)},
      {CalendarPlan::Monthly, local(2026, 3, 1, 9), local(2026, 4, 1, 8)},
      {CalendarPlan::Monthly, local(2026, 3, 15, 12), local(2026, 4, 1, 8)},
      {CalendarPlan::Monthly, local(2026, 12, 20, 12), local(2027, 1, 1, 8)},
  };
  for (const auto& c : cases) {
    // The due time may already be past. In the first row now is 08:00:59, yet the answer stays
    // 08:00:00.
    EXPECT_EQ(next_calendar_check_at(c.last, c.last + kMinute, c.plan), c.next) << c.last;
  }
  std::int64_t now = local(2026, 3, 2, 12);
  EXPECT_EQ(next_calendar_check_at(0, now, CalendarPlan::Weekly), now) << "never checked";
  EXPECT_EQ(next_calendar_check_at(now + kDay, now, CalendarPlan::Monthly), now) << "clock set back";
}

TEST_F(ZoneTest, FollowsTheLocalZone) {
  // Clocks go forward on 29 March 2026, between the last check and the planned Monday, so adding
  // whole 24-hour days would land on 09:00.
  use_zone("Europe/Berlin");
  // Across the spring change the plan still lands on 08:00 local time.
  EXPECT_EQ(next_calendar_check_at(local(2026, 3, 28, 12), local(2026, 3, 28, 13), CalendarPlan::Weekly),
            local(2026, 3, 30, 8));
  // Proves the zone really took effect; under UTC the remainder would be eight hours.
  EXPECT_EQ(local(2026, 3, 30, 8) % kDay, 6 * kHour) << "08:00 in summer time is 06:00 UTC";
}

TEST(StaleDownloads, OnlyOldInstallersOfOurOwnNameGo) {
  testing_support::TempFolder temp;
  namespace fs = std::filesystem;
  // File times use the file clock, so ages are set with it and the same instant is converted to
  // Unix milliseconds below.
  auto now = fs::file_time_type::clock::now();
  auto make = [&](const std::string& name, int days_old) {
    auto path = temp.path() / name;
    std::ofstream(path) << "x";
    fs::last_write_time(path, now - std::chrono::hours(24 * days_old));
    return path;
  };
  // Eight and six days lie on either side of the age limit. The next two files are old enough but
  // differ in prefix case or extension, so they must stay.
  auto old_one = make("Vexlo-update-1-2.exe", 8);
  auto recent = make("Vexlo-update-1-3.exe", 6);
  auto other_case = make("vexlo-update-1-4.exe", 8);
  auto other_ext = make("Vexlo-update-1-5.exe.part", 8);
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::file_clock::to_sys(now).time_since_epoch())
                    .count();
  remove_stale_update_downloads(temp.path(), now_ms);
  EXPECT_FALSE(fs::exists(old_one));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(other_case));
  EXPECT_TRUE(fs::exists(other_ext));
  remove_stale_update_downloads(temp.path() / "missing", now_ms);  // an unreadable folder is skipped
}

}  // namespace
}  // namespace vexlo
