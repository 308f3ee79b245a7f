#include <gtest/gtest.h>

#include <mutex>

#include "storage/search_index.hpp"
#include "storage/search_rekey.hpp"
#include "storage_fixture.hpp"

namespace vexlo {
namespace {

using test::exec;
using test::query_i64;
using test::query_texts;

// Keys written by an earlier version's readings: each row's keys say "old", and the file has no
// version of its keys yet.
void make_keys_old(Database& db) {
  exec(db, "UPDATE clipboard_search SET pinyin = 'old', initials = 'old'; DROP TABLE clipboard_search_keys;");
}

std::vector<std::string> pinyin_keys(Database& db) {
  return query_texts(db, "SELECT pinyin FROM clipboard_search ORDER BY record_id");
}

TEST(SearchRekey, AnOlderFilesKeysAreMadeAgainInTheBackgroundWithoutLosingRows) {
  test::TempDir dir;
  const std::vector<std::string> texts = {"地址", "银行", "Hello", "长城"};
  std::int64_t generation = 0;
  {
    Database db = test::open_or_fail(dir.path());
    // More rows than one batch takes, with a gap in the ids.
    for (int i = 0; i < 150; ++i) test::insert_history(db, texts[i % texts.size()] + std::to_string(i), "text", i);
    exec(db, "DELETE FROM clipboard_history WHERE id = 70");
    make_keys_old(db);
    generation = query_i64(db, "SELECT generation FROM clipboard_grams_epoch");
  }
  Database db = test::open_or_fail(dir.path());
  // Start-up only notes the rows due; their keys stay as they were until the background work.
  EXPECT_EQ(pinyin_keys(db), std::vector<std::string>(149, "old"));
  EXPECT_EQ(query_i64(db, "SELECT stale_through FROM clipboard_search_keys"), 150);
  EXPECT_NE(query_i64(db, "SELECT generation FROM clipboard_grams_epoch"), generation);

  // A row changed and one added meanwhile get keys of this version from the triggers.
  exec(db, "UPDATE clipboard_history SET content = '重庆', preview = NULL WHERE id = 3");
  test::insert_history(db, "了解", "text", 1000);

  std::mutex lock;
  int steps = 0;
  while (rekey_search_step(db, lock).value_or(false)) ++steps;
  EXPECT_GE(steps, 3);
  auto texts_now = query_texts(
      db, "SELECT CASE WHEN content_type = 'image' THEN '' ELSE content END || char(10) || COALESCE(preview, '') "
          "FROM clipboard_history ORDER BY id");
  std::vector<std::string> expected;
  for (const auto& text : texts_now) expected.push_back(compute_search_keys(text).pinyin);
  EXPECT_EQ(pinyin_keys(db), expected);
  EXPECT_EQ(query_i64(db, "SELECT COUNT(*) FROM clipboard_search"), 150);

  // Once made again, the next start notes nothing.
  make_keys_old(db);
  exec(db, "CREATE TABLE clipboard_search_keys AS SELECT 2 AS version, 150 AS rekeyed_through, 150 AS stale_through");
  Database again = test::open_or_fail(dir.path());
  EXPECT_FALSE(rekey_search_step(again, lock).value_or(true));
  EXPECT_EQ(pinyin_keys(again), std::vector<std::string>(150, "old"));
}

}  // namespace
}  // namespace vexlo
