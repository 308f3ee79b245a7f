/*
 * Checks how SQLite rows become records and how the shared queries, transactions and cached
 * statements behave. Many tests build a row with a bare SELECT of literals, which allows column
 * types and missing columns that the real tables might not offer, and map it through map_first or
 * the row_get functions. Others insert into the real tables and call the query helpers. Failures
 * come back as error values whose text starts with a fixed prefix, while a row that is not there
 * is a successful result holding nothing or false.
 */
#include <gtest/gtest.h>

#include "storage_fixture.hpp"

namespace vexlo {
namespace {

using test::exec;
using test::query_i64;

class Rows : public ::testing::Test {
 protected:
  test::TempDir dir;
  Database db = test::open_or_fail(dir.path());

  // Maps the first row of any SELECT, passing on prepare, step and mapping errors alike so that a
  // test can examine them. The statement ends with this call, so the record must not depend on it.
  // EXPECT is used because the ASSERT macros only work in functions returning void.
  DbResult<HistoryRecord> map_first(std::string_view sql) {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    EXPECT_TRUE(*row) << sql;
    return map_history_row(*stmt);
  }
};

TEST_F(Rows, HistoryRowMapsEveryField) {
  // The table is still empty, so this row gets id 1, which the lookup below relies on.
  exec(db, "INSERT INTO clipboard_history (content, content_type, preview, source_app, created_at, is_pinned, "
           "is_favorite, content_hash, thumb, favorite_group_id) VALUES ('c', 'image', 'p', 'app', 7, 1, 1, 'h', "
           "'t', 4)");
  auto record = get_history_record(db, 1);
  ASSERT_TRUE(record && *record) << (record ? "" : record.error());
  HistoryRecord expected{1, "c", "image", "p", "app", 7, 1, 1, "t", 4};
  EXPECT_EQ(**record, expected);
}

TEST_F(Rows, HistoryRowFallbacksForOlderShapes) {
  // No is_favorite, thumb or favorite_group_id column, as in an earlier edition's file.
  auto old = map_first("SELECT 5 AS id, 'x' AS content, 'text' AS content_type, NULL AS preview, NULL AS source_app, "
                       "9 AS CREATED_AT, 1 AS is_pinned");
  ASSERT_TRUE(old) << old.error();
  // A missing is_favorite reads as 0, and missing thumb and favorite_group_id as empty. The 9
  // arrives although the column is spelled CREATED_AT, so names match without regard to case.
  EXPECT_EQ(*old, (HistoryRecord{5, "x", "text", std::nullopt, std::nullopt, 9, 1, 0, std::nullopt, std::nullopt}));

  // The same four fields also fall back when the column exists but holds an unusable type: text or
  // NULL for a flag gives 0, a number for thumb or text for the group id gives no value.
  auto odd = map_first("SELECT 5 AS id, 'x' AS content, 'text' AS content_type, NULL AS preview, NULL AS source_app, "
                       "9 AS created_at, 'yes' AS is_pinned, NULL AS is_favorite, 3 AS thumb, 'g' AS favorite_group_id");
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(odd->is_pinned, 0);
  EXPECT_EQ(odd->is_favorite, 0);
  EXPECT_EQ(odd->thumb, std::nullopt);
  EXPECT_EQ(odd->favorite_group_id, std::nullopt);
}

TEST_F(Rows, EmptyBlobStaysABlobNotNull) {
  exec(db, "CREATE TABLE secrets (value BLOB NOT NULL)");
  auto insert = db.prepare("INSERT INTO secrets (value) VALUES (?1)");
  ASSERT_TRUE(insert);
  // A default span has a null data pointer, and SQLite binds a null blob pointer as NULL.
  // bind_blob has to treat this case apart, or the NOT NULL column would reject the insert.
  ASSERT_TRUE(insert->bind_blob(1, std::span<const std::uint8_t>()));
  ASSERT_TRUE(insert->run()) << "a NOT NULL column takes an empty value";
  EXPECT_EQ(query_i64(db, "SELECT COUNT(*) FROM secrets WHERE typeof(value) = 'blob' AND length(value) = 0"), 1);
}

TEST_F(Rows, StrictReadsRefuseOtherTypes) {
  // In order: NULL content, blob content, text as id, a number as preview, and no source_app
  // column at all. The last shows that source_app may be NULL but must be present, unlike the
  // columns with fallbacks.
  const char* bad[] = {
      "SELECT 1 AS id, NULL AS content, 'text' AS content_type, NULL AS preview, NULL AS source_app, 1 AS created_at",
      "SELECT 1 AS id, x'00' AS content, 'text' AS content_type, NULL AS preview, NULL AS source_app, 1 AS created_at",
      "SELECT '1' AS id, 'c' AS content, 'text' AS content_type, NULL AS preview, NULL AS source_app, 1 AS created_at",
      "SELECT 1 AS id, 'c' AS content, 'text' AS content_type, 2 AS preview, NULL AS source_app, 1 AS created_at",
      "SELECT 1 AS id, 'c' AS content, 'text' AS content_type, NULL AS preview, 1 AS created_at",
  };
  for (const char* sql : bad) {
    auto mapped = map_first(sql);
    ASSERT_FALSE(mapped) << sql;
    EXPECT_TRUE(mapped.error().starts_with("数据库错误: ")) << mapped.error();
  }
  auto stmt = db.prepare("SELECT x'0102' AS b, 'text' AS t");
  ASSERT_TRUE(stmt && *stmt->step());
  // The column is named b, so lookup by name ignores case here as well. The two reads after it
  // fail for different reasons: t holds text rather than a blob, and index 7 lies beyond the two
  // columns.
  EXPECT_EQ(*row_get_blob(*stmt, "B"), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_FALSE(row_get_blob(*stmt, "t"));
  EXPECT_FALSE(row_get_text(*stmt, 7));
}

TEST_F(Rows, TextThatIsNotUtf8IsReadWithReplacementsAndMarked) {
  // Each invalid sequence gives one U+FFFD; the bytes around it stay.
  const char* sql =
      "SELECT 1 AS id, CAST(x'6f6bfffe6f6b' AS TEXT) AS content, 'image' AS content_type, "
      "CAST(x'61e4b8' AS TEXT) AS preview, 'app' AS source_app, 1 AS created_at, "
      "CAST(x'7468756d62c0' AS TEXT) AS thumb";
  // ff and fe can never occur in UTF-8, so each becomes its own U+FFFD. e4 b8 is the start of a
  // three-byte character cut short and counts as one sequence, so the preview ends in a single
  // U+FFFD.
  auto stmt = db.prepare(sql);
  ASSERT_TRUE(stmt && *stmt->step());
  // Declared outside the block so that the view is destroyed first. Repaired text exists nowhere
  // in the row, so the copy has to keep it alive itself; valid text points into the row, so stmt
  // must not be stepped or reset while the copy is in use.
  std::optional<HistoryRowView> copy;
  {
    auto view = view_history_row(*stmt);
    ASSERT_TRUE(view) << view.error();
    copy = use_thumb_as_image_content(*view);
  }
  // The copy outlives the view it came from and still reads the repaired texts.
  EXPECT_EQ(copy->content, "thumb\uFFFD");
  EXPECT_EQ(copy->preview, "a\uFFFD");
  EXPECT_EQ(copy->source_app, "app") << "a valid text still points into the row";
  auto record = to_history_record(*copy);
  EXPECT_TRUE(record.repaired_text);
  // Mapping the same row again gives its own content, not the thumb: the swap changed only the
  // copy.
  EXPECT_EQ(map_history_row(*stmt)->content, "ok\uFFFD\uFFFDok");
  EXPECT_EQ(*row_get_text(*stmt, "preview"), "a\uFFFD");

  auto valid = map_first("SELECT 1 AS id, '\uFFFD' AS content, 'text' AS content_type, NULL AS preview, "
                         "NULL AS source_app, 1 AS created_at");
  ASSERT_TRUE(valid) << valid.error();
  EXPECT_FALSE(valid->repaired_text) << "a stored U+FFFD is valid text";
}

TEST_F(Rows, ListEndsAtTheFirstBadRow) {
  test::insert_history(db, "a", "text", 1);
  // A TEXT column does not convert blobs, so this row keeps a blob as content and fails the strict
  // read. The good row before it is not returned as a partial list; the whole call fails.
  exec(db, "INSERT INTO clipboard_history (content, created_at) VALUES (x'00', 2)");
  test::insert_history(db, "c", "text", 3);
  auto stmt = db.prepare("SELECT * FROM clipboard_history ORDER BY id");
  ASSERT_TRUE(stmt);
  auto list = collect_history_records(*stmt);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().starts_with("数据库错误: "));
}

TEST_F(Rows, SharedQueriesOnMissingRows) {
  auto none = get_history_record(db, 42);
  // The outer result says the query worked, the inner optional that no row has this id.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(delete_history_record(db, 42), DbResult<bool>(false));
  std::int64_t id = test::insert_history(db, "x", "text", 1);
  EXPECT_EQ(delete_history_record(db, id), DbResult<bool>(true));
  EXPECT_EQ(query_i64(db, "SELECT COUNT(*) FROM clipboard_search"), 0);

  EXPECT_EQ(find_note_id(db, 3), DbResult<std::optional<std::int64_t>>(std::nullopt));
  exec(db, "INSERT INTO notes (id, title, content, created_at, updated_at) VALUES (3, 't', 'c', 1, 1)");
  EXPECT_EQ(find_note_id(db, 3), DbResult<std::optional<std::int64_t>>(3));
}

TEST_F(Rows, QueryHistoryRecordWantsOneParameter) {
  test::insert_history(db, "x", "text", 1);
  auto none = db.prepare("SELECT * FROM clipboard_history");
  ASSERT_TRUE(none);
  // Refused for lacking a parameter, not for lack of data: the table holds a row.
  EXPECT_FALSE(query_history_record(*none));
  auto one = db.prepare("SELECT * FROM clipboard_history ORDER BY created_at DESC LIMIT 1 OFFSET ?1");
  ASSERT_TRUE(one && one->bind(1, 0));
  auto found = query_history_record(*one);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->content, "x");
  // SQLite refuses to bind a statement that has been stepped and not reset, so this also checks
  // that a statement can be bound again straight after a query. Offset 5 lies past the only row
  // and gives an empty result, not an error.
  ASSERT_TRUE(one->bind(1, 5));
  auto past_end = query_history_record(*one);
  ASSERT_TRUE(past_end);
  EXPECT_FALSE(*past_end);
}

TEST_F(Rows, ListOrdersBreakTiesById) {
  // Notes 1 and 2 tie at updated_at 50, and the higher id comes first, before note 3 at 10. Groups
  // run the other way: oldest first, and the lower id first among the two created at 5, although
  // group 2 was inserted earlier.
  exec(db, R"sql(
    INSERT INTO notes (id, folder_id, title, content, created_at, updated_at) VALUES (1, NULL, 'a', 'x', 1, 50);
    INSERT INTO notes (id, folder_id, title, content, created_at, updated_at) VALUES (2, 7, 'b', 'y', 2, 50);
    INSERT INTO notes (id, folder_id, title, content, created_at, updated_at) VALUES (3, NULL, 'c', 'z', 3, 10);
    INSERT INTO snippet_groups (id, name, created_at) VALUES (2, 'second', 5);
    INSERT INTO snippet_groups (id, name, created_at) VALUES (1, 'first', 5);
    INSERT INTO snippet_groups (id, name, created_at) VALUES (3, 'old', 1);
  )sql");
  auto notes = list_notes(db);
  ASSERT_TRUE(notes) << notes.error();
  ASSERT_EQ(notes->size(), 3u);
  EXPECT_EQ((*notes)[0].id, 2);
  EXPECT_EQ((*notes)[0].folder_id, 7);
  EXPECT_EQ((*notes)[1].id, 1);
  EXPECT_EQ((*notes)[2].id, 3);

  auto groups = list_snippet_groups(db);
  ASSERT_TRUE(groups) << groups.error();
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_EQ((*groups)[0].name, "old");
  EXPECT_EQ((*groups)[1].name, "first");
  EXPECT_EQ((*groups)[2].name, "second");
}

TEST_F(Rows, ReferencedRowChecks) {
  exec(db, "INSERT INTO note_folders (id, name, created_at) VALUES (4, 'f', 1)");
  EXPECT_TRUE(ensure_referenced_row_exists(db, ReferencedTable::NoteFolders, std::nullopt, "文件夹"));
  EXPECT_TRUE(ensure_referenced_row_exists(db, ReferencedTable::NoteFolders, 4, "文件夹"));
  // Id 4 exists in note_folders but not in snippet_groups, so this fails only if the right table
  // is asked. The label passed in starts the message text.
  auto missing = ensure_referenced_row_exists(db, ReferencedTable::SnippetGroups, 4, "分组");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "BusinessError: 分组不存在或已被删除");

  // Ids of 0 and below are refused without a query: the table being gone changes nothing.
  exec(db, "DROP TABLE note_folders");
  for (std::int64_t id : {0, -5}) {
    auto refused = ensure_referenced_row_exists(db, ReferencedTable::NoteFolders, id, "文件夹");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "BusinessError: 文件夹不存在或已被删除");
  }
  // A positive id does reach the query, so the dropped table shows up as a database error and is
  // not mistaken for a missing row.
  auto broken = ensure_referenced_row_exists(db, ReferencedTable::NoteFolders, 4, "父文件夹");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("数据库错误: ")) << broken.error();
}

TEST(UseThumbAsImageContent, OnlyImagesWithAThumbnail) {
  HistoryRecord image{1, "data:image/png;base64,BIG", "image", "", std::nullopt, 1, 0, 0, "data:thumb", std::nullopt};
  EXPECT_EQ(use_thumb_as_image_content(image).content, "data:thumb");
  EXPECT_EQ(use_thumb_as_image_content(image).thumb, "data:thumb");
  // An empty thumb counts like an absent one; otherwise the image content would be replaced by an
  // empty string.
  for (auto thumb : {std::optional<std::string>(""), std::optional<std::string>()}) {
    HistoryRecord bare = image;
    bare.thumb = thumb;
    EXPECT_EQ(use_thumb_as_image_content(bare), bare);
  }
  HistoryRecord text = image;
  text.content_type = "text";
  EXPECT_EQ(use_thumb_as_image_content(text), text);
}

TEST_F(Rows, TransactionsCommitOrRollBack) {
  {
    auto tx = begin_transaction(db);
    ASSERT_TRUE(tx);
    test::insert_history(db, "kept", "text", 1);
    ASSERT_TRUE(tx->commit());
  }
  {
    auto tx = begin_transaction(db);
    ASSERT_TRUE(tx);
    test::insert_history(db, "dropped", "text", 2);
    // SQLite does not nest BEGIN. The refused attempt leaves the outer transaction open, and that
    // one is then dropped without a commit.
    auto nested = begin_transaction(db);
    ASSERT_FALSE(nested);
    EXPECT_TRUE(format_begin_error(nested.error()).starts_with("开启事务失败: cannot start a transaction"));
  }  // abandoned: rolled back
  EXPECT_EQ(query_i64(db, "SELECT COUNT(*) FROM clipboard_history"), 1);
  // The search table follows the same transaction: the dropped row leaves no entry behind.
  EXPECT_EQ(query_i64(db, "SELECT COUNT(*) FROM clipboard_search"), 1);
  EXPECT_EQ(format_db_error(DbError{1, "x"}), "数据库错误: x");
  EXPECT_EQ(format_commit_error(DbError{1, "y"}), "提交事务失败: y");
}

TEST_F(Rows, StatementCacheReusesReleasedStatements) {
  // Plain pointers kept only to compare identity once the wrappers are gone.
  sqlite3_stmt* first = nullptr;
  sqlite3_stmt* second = nullptr;
  {
    auto a = db.prepare_cached("SELECT 1");
    auto b = db.prepare_cached("SELECT 1");  // the first is still held: a second one is prepared
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->handle(), b->handle());
    first = a->handle();
    second = b->handle();
    // Leaves a standing on its only row when it is released. Were it handed out again without a
    // reset, the next step would report the end instead of a row.
    ASSERT_TRUE(*a->step());
  }
  auto again = db.prepare_cached("SELECT 1");
  ASSERT_TRUE(again);
  // Both statements are free by now, and either may be returned.
  EXPECT_TRUE(again->handle() == first || again->handle() == second);
  ASSERT_TRUE(*again->step());  // rewound on release
  EXPECT_EQ(*row_get_i64(*again, 0), 1);
}

}  // namespace
}  // namespace vexlo
