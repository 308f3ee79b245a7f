/*
 * Checks the two ways clipboard history shrinks: purge_expired_history deletes by age and
 * trim_history_to_max deletes by count. The tests insert rows with chosen times and flags, run one
 * of the two, and then look at what is left through plain SQL, in clipboard_history and in places
 * also in clipboard_search, which has to shrink with it. The age tests pass in a fixed clock and a
 * callback that records events. The last two tests hold the trim against a simple reference query
 * and inspect its query plan.
 */
#include <gtest/gtest.h>

#include <random>

#include "storage/retention.hpp"
#include "storage/rows.hpp"
#include "storage_fixture.hpp"

namespace vexlo {
namespace {

using test::query_i64;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kDay = 86'400'000;

// GoogleTest builds a new fixture for each test. dir stands before db because members are
// destroyed in reverse order, so the database closes before its directory object goes.
class Retention : public ::testing::Test {
 protected:
  test::TempDir dir;
  Database db = test::open_or_fail(dir.path());
  std::mutex db_mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  EventEmitter emit = [this](const std::string& name, const nlohmann::json& payload) {
    events.emplace_back(name, payload);
  };

  std::int64_t count() { return query_i64(db, "SELECT COUNT(*) FROM clipboard_history"); }
  bool exists(std::int64_t id) {
    return query_i64(db, "SELECT COUNT(*) FROM clipboard_history WHERE id = " + std::to_string(id)) == 1;
  }
};

TEST_F(Retention, AgeCutoffIsStrictAndSparesPinnedAndFavorites) {
  // With kNow as the clock the cutoff is 1'700'000'000'000 - 60 * 86'400'000 = 1'694'816'000'000.
  // This row is one millisecond older and goes; the next lies exactly on the cutoff and stays.
  std::int64_t too_old = test::insert_history(db, "a", "text", kNow - 60 * kDay - 1);
  std::int64_t boundary = test::insert_history(db, "b", "text", kNow - 60 * kDay);
  std::int64_t pinned = test::insert_history(db, "c", "text", kNow - 90 * kDay, 1, 0);
  std::int64_t favorite = test::insert_history(db, "d", "text", kNow - 90 * kDay, 0, 1);

  auto purged = purge_expired_history(db_mutex, db, 60, emit, [] { return kNow; });
  ASSERT_TRUE(purged) << purged.error();
  EXPECT_EQ(*purged, 1);
  EXPECT_FALSE(exists(too_old));
  EXPECT_TRUE(exists(boundary) && exists(pinned) && exists(favorite));
  EXPECT_EQ(query_i64(db, "SELECT COUNT(*) FROM clipboard_search"), 3);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "clipboard-cleaned");
  EXPECT_TRUE(events[0].second.is_null());

  // Nothing due: no event.
  EXPECT_EQ(purge_expired_history(db_mutex, db, 60, emit, [] { return kNow; }), 0);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(Retention, AgeRetentionOffBelowOneDay) {
  // Time 0 is decades before kNow, so only the days value can be what keeps this row.
  test::insert_history(db, "a", "text", 0);
  for (std::int64_t days : {0, -3}) {
    EXPECT_EQ(purge_expired_history(db_mutex, db, days, emit, [] { return kNow; }), 0);
  }
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(events.empty());
}

TEST_F(Retention, AgeRetentionReportsDatabaseFailures) {
  // Without the table the SQL fails. One day is enough to switch age retention on, so the failure
  // reaches the caller, and no event announces a cleanup that did not happen.
  test::exec(db, "DROP TABLE clipboard_history");
  auto purged = purge_expired_history(db_mutex, db, 1, emit, [] { return kNow; });
  ASSERT_FALSE(purged);
  EXPECT_TRUE(purged.error().starts_with("数据库错误: "));
  EXPECT_TRUE(events.empty());
}

TEST_F(Retention, CountLimitDeletesTheOldestUnprotectedRows) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 150; ++i) ids.push_back(test::insert_history(db, "t" + std::to_string(i), "text", 1000 + i));
  auto removed = trim_history_to_max(db, 100);
  ASSERT_TRUE(removed) << removed.error();
  std::vector<std::int64_t> oldest(ids.begin(), ids.begin() + 50);
  std::sort(removed->begin(), removed->end());
  EXPECT_EQ(*removed, oldest);
  EXPECT_EQ(count(), 100);
  EXPECT_EQ(query_i64(db, "SELECT COUNT(*) FROM clipboard_search"), 100);
}

TEST_F(Retention, PinnedAndFavoritesUsePlacesButAreNeverDeleted) {
  // i % 2 and 1 - i % 2 give each row exactly one of the two flags. These 120 rows alone exceed
  // the limit of 100, so no place is left for the 30 plain rows, although those are newer.
  for (int i = 0; i < 120; ++i) test::insert_history(db, "p" + std::to_string(i), "text", i, i % 2, 1 - i % 2);
  for (int i = 0; i < 30; ++i) test::insert_history(db, "n" + std::to_string(i), "text", 10'000 + i);
  auto removed = trim_history_to_max(db, 100);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->size(), 30u);
  EXPECT_EQ(count(), 120);
  EXPECT_EQ(query_i64(db, "SELECT COUNT(*) FROM clipboard_history WHERE is_pinned = 0 AND is_favorite = 0"), 0);
}

TEST_F(Retention, EqualTimesKeepTheHigherIdAndLimitsBelowOneMeanOne) {
  std::int64_t low = test::insert_history(db, "a", "text", 5);
  std::int64_t high = test::insert_history(db, "b", "text", 5);
  // A limit of 0 acts as 1. Both rows have time 5, so the id decides which one stays.
  auto removed = trim_history_to_max(db, 0);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, std::vector<std::int64_t>{low});
  EXPECT_TRUE(exists(high));
  EXPECT_EQ(trim_history_to_max(db, -4), DbResult<std::vector<std::int64_t>>(std::vector<std::int64_t>{}));
}

// The trim keeps exactly the rows a full sort would keep, for any mix of flags (unusual values
// included), equal times and limits.
TEST_F(Retention, CountLimitDeletesWhatAFullSortLeavesOut) {
  std::mt19937 rng(11);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // Only a plain 0 in both columns leaves a row open to deletion. 2, -1 and NULL protect it too,
  // yet -1 and NULL sort after 0 in descending order, so such a row can rank last and still has to
  // stay.
  const std::optional<std::int64_t> flags[] = {0, 0, 0, 0, 0, 0, 1, 2, -1, std::nullopt};
  for (int i = 0; i < 300; ++i) {
    // 300 rows share 40 possible times, so ties are certain and the id has to settle them.
    test::insert_history(db, "r" + std::to_string(i), "text", pick(40));
    test::exec(db, "UPDATE clipboard_history SET is_pinned = " +
                       (flags[pick(10)] ? std::to_string(*flags[pick(10)]) : std::string("NULL")) +
                       ", is_favorite = " + (flags[pick(10)] ? std::to_string(*flags[pick(10)]) : std::string("NULL")) +
                       " WHERE id = last_insert_rowid()");
  }
  // The limits fall because each round trims what the round before left over.
  for (std::int64_t limit : {290, 200, 120, 40, 1}) {
    // Has to run before the trim, while the rows that should go are still there to be listed.
    auto expected = test::query_texts(
        db, "SELECT CAST(id AS TEXT) FROM clipboard_history WHERE is_pinned = 0 AND is_favorite = 0 AND id NOT IN ("
            "SELECT id FROM clipboard_history ORDER BY is_pinned DESC, is_favorite DESC, created_at DESC, id DESC "
            "LIMIT " + std::to_string(limit) + ") ORDER BY id");
    auto removed = trim_history_to_max(db, limit);
    ASSERT_TRUE(removed) << removed.error();
    std::vector<std::string> got;
    // Sorted as numbers before the conversion, to match ORDER BY id; sorted as strings, "10" would
    // come before "9".
    std::sort(removed->begin(), removed->end());
    for (std::int64_t id : *removed) got.push_back(std::to_string(id));
    EXPECT_EQ(got, expected) << "limit " << limit;
  }
}

// A capture at the limit trims after every new row: the trim must read indexes only. A history
// row read for its flags means reading a long text's overflow pages, for every row that stays.
TEST_F(Retention, CountLimitReadsIndexesOnly) {
  // EXPLAIN QUERY PLAN describes the trim without running it; column 3 of each result row holds
  // the readable step.
  auto stmt = db.prepare("EXPLAIN QUERY PLAN " + std::string(kTrimHistoryStatement));
  ASSERT_TRUE(stmt) << stmt.error();
  std::vector<std::string> plan;
  while (stmt->step().value_or(false)) plan.push_back(row_get_text(*stmt, 3).value_or(""));
  ASSERT_FALSE(plan.empty());
  for (const std::string& step : plan) {
    // Steps on other tables do not matter here, and a lookup by rowid is let through, since a
    // delete has to reach the row it removes. What remains must be answered from a covering index.
    if (step.find("clipboard_history") == std::string::npos || step.find("(rowid=?)") != std::string::npos) continue;
    EXPECT_NE(step.find("COVERING INDEX"), std::string::npos) << step;
  }
}

}  // namespace
}  // namespace vexlo
