/*
 * Merges an old SQLite clipboard database into a current one and checks the rows left behind. The
 * base fixture opens the current database, make_old seeds an old one beside it, and
 * merge_legacy_portable_db takes the open handle and the old file's path. The tests cover a
 * repeated merge, a conflict that must leave nothing behind, and an old file that lacks tables and
 * columns.
 */
#include "legacy/db_merge.hpp"

#include <gtest/gtest.h>

#include "app/scoped_test_env.hpp"
#include "legacy/legacy_db_support.hpp"
#include "storage/schema.hpp"
#include "util/sha256.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using test::query_int;
using test::query_text;

class LegacyDbMerge : public test::LegacyDbTest {
 protected:
  void SetUp() override {
    LegacyDbTest::SetUp();
    old_path_ = temp_.path() / "old" / "clipboard.db";
    // SQLite creates a missing database file but not its folder, so the folder has to exist before
    // a test opens old_path_.
    fs::create_directories(old_path_.parent_path());
  }
  // An old database in an older layout (no category, last_used_at, thumb or favorite columns).
  void make_old(const std::string& extra_sql = "") {
    auto old = Database::open(old_path_.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(old);
    // Several seed rows carry an edge case: row 1 has a NULL type and preview and names a group 42
    // that does not exist, row 2 collides with content a test may insert first, row 3 is blank,
    // and folder 2 hangs under a folder with an empty name.
    auto done = old->execute_batch(R"sql(
      CREATE TABLE clipboard_history (id INTEGER PRIMARY KEY, content TEXT NOT NULL, content_type TEXT, preview TEXT,
        source_app TEXT, created_at INTEGER NOT NULL, is_pinned INTEGER DEFAULT 0, is_favorite INTEGER,
        favorite_group_id INTEGER);
      INSERT INTO clipboard_history VALUES (1, 'old text', NULL, NULL, 'app', 5, 3, 0, 42);
      INSERT INTO clipboard_history VALUES (2, 'shared', 'text', 'p', NULL, 6, 0, 1, 1);
      INSERT INTO clipboard_history VALUES (3, '  ', 'text', NULL, NULL, 7, 0, 0, NULL);
      CREATE TABLE favorite_groups (id INTEGER PRIMARY KEY, name TEXT NOT NULL, created_at INTEGER);
      INSERT INTO favorite_groups VALUES (1, ' Fav ', 1);
      CREATE TABLE snippets (id INTEGER PRIMARY KEY, group_id INTEGER, title TEXT, content TEXT NOT NULL,
        created_at INTEGER, updated_at INTEGER);
      INSERT INTO snippets VALUES (1, NULL, 't', 's', 1, 2);
      CREATE TABLE note_folders (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT NOT NULL, created_at INTEGER NOT NULL);
      INSERT INTO note_folders VALUES (1, NULL, '', 1), (2, 1, 'child', 1);
      CREATE TABLE notes (id INTEGER PRIMARY KEY, folder_id INTEGER, title TEXT, content TEXT NOT NULL,
        created_at INTEGER, updated_at INTEGER);
      INSERT INTO notes VALUES (1, 2, 'n', 'body', 1, 1);
      CREATE TABLE password_entries (id INTEGER PRIMARY KEY, title TEXT NOT NULL, website TEXT NOT NULL,
        username BLOB NOT NULL, password BLOB NOT NULL, notes BLOB NOT NULL, created_at INTEGER NOT NULL,
        updated_at INTEGER NOT NULL);
      INSERT INTO password_entries VALUES (1, 'mail', 'w', x'01', x'02', x'03', 1, 1);
      CREATE TABLE note_images (name TEXT PRIMARY KEY, mime TEXT NOT NULL, bytes BLOB NOT NULL, created_at INTEGER NOT NULL);
      INSERT INTO note_images VALUES ('a.png', 'image/png', x'0102', 1);
    )sql" + extra_sql);
    ASSERT_TRUE(done) << done.error();
  }

  fs::path old_path_;
};

TEST_F(LegacyDbMerge, MergesEveryTableOnceWithRemappedReferences) {
  make_old();
  // Content already present: skipped, and the existing row keeps its flags.
  ASSERT_TRUE(db_.execute("INSERT INTO clipboard_history (content, content_hash, content_type, created_at) "
                          "VALUES ('shared', ?1, 'text', 1)",
                          sha256_hex("shared")));
  auto first = merge_legacy_portable_db(db_, old_path_);
  ASSERT_TRUE(first) << first.error();
  // Of the three old clipboard rows only 'old text' counts: 'shared' is already there and the
  // third holds nothing but spaces.
  EXPECT_EQ(*first, 1U);
  EXPECT_EQ(query_int(db_, "SELECT is_favorite = 0 AND favorite_group_id IS NULL FROM clipboard_history WHERE content = 'shared'"), 1);
  EXPECT_EQ(query_int(db_, "SELECT is_pinned FROM clipboard_history WHERE content = 'old text'"), 3);  // copied as stored
  // Old group 42 has no row in favorite_groups, so the reference becomes NULL instead of dangling.
  EXPECT_EQ(query_int(db_, "SELECT favorite_group_id IS NULL FROM clipboard_history WHERE content = 'old text'"), 1);
  EXPECT_EQ(query_int(db_, "SELECT content_type = 'text' AND preview = 'old text' FROM clipboard_history WHERE content = 'old text'"), 1);
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM favorite_groups WHERE name = 'Fav'"), 1);
  EXPECT_EQ(query_int(db_, "SELECT category = '' AND last_used_at = 0 FROM password_entries"), 1);
  // The unnamed parent folder is not carried over, which leaves 'child' at the top level.
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM note_folders WHERE name = 'child' AND parent_id IS NULL"), 1);
  // The note pointed at old folder 2 and must follow that folder to whatever id it gets here. One
  // note and one folder give the join its single row.
  EXPECT_EQ(query_int(db_, "SELECT n.folder_id = f.id FROM notes n, note_folders f WHERE f.name = 'child'"), 1);

  auto second = merge_legacy_portable_db(db_, old_path_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, 0U);
  for (const char* table : {"snippets", "notes", "note_folders", "password_entries", "note_images", "favorite_groups"})
    EXPECT_EQ(query_int(db_, std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
}

TEST_F(LegacyDbMerge, ConflictingNoteImageRollsEverythingBack) {
  make_old();
  // Same name as the old image but different bytes, FF against 0102, so neither can stand for the
  // other.
  ASSERT_TRUE(db_.execute("INSERT INTO note_images (name, mime, bytes, created_at) VALUES ('a.png', 'image/png', x'FF', 1)"));
  auto merged = merge_legacy_portable_db(db_, old_path_);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), "便签图片名称冲突，已保留旧数据库: a.png");
  // Without the conflict 'old text' and the 'mail' entry would both have arrived, so zero rows
  // show that no part of the merge stays.
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM clipboard_history"), 0);
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM password_entries"), 0);
  EXPECT_TRUE(fs::exists(old_path_));

  EXPECT_FALSE(merge_legacy_portable_db(db_, temp_.path() / "missing" / "clipboard.db"));
}

TEST_F(LegacyDbMerge, OnlyTablesPresentInTheOldFileTakePart) {
  auto old = Database::open(old_path_.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(old);
  ASSERT_TRUE(old->execute_batch("CREATE TABLE clipboard_history (content TEXT, created_at INTEGER);"
                                 "INSERT INTO clipboard_history VALUES ('only', 3);"));
  // Unlike the handle in make_old, this one lives until the test ends, so it is closed by hand
  // before the merge opens the file.
  old->close();
  auto merged = merge_legacy_portable_db(db_, old_path_);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(*merged, 1U);
  // Flags the old table has no columns for become 0, while created_at keeps its 3.
  EXPECT_EQ(query_int(db_, "SELECT is_pinned = 0 AND is_favorite = 0 AND created_at = 3 FROM clipboard_history"), 1);
}

}  // namespace
}  // namespace vexlo
