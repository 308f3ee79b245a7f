/*
 * Checks what opening a database folder leaves on disk: the full schema in a new file, unchanged
 * content after a second start, and an older file brought up to date with its rows kept. The
 * catalog helpers serve both the direct schema comparisons and snapshot, which flattens a database
 * into one string so that two states can be compared. Old or damaged files are written first and
 * their handles closed before open_database sees them. Another test grows the main file behind an
 * open search connection.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "storage/search_grams.hpp"
#include "storage/search_index.hpp"
#include "storage_fixture.hpp"
#include "util/sha256.hpp"

namespace vexlo {
namespace {

using test::exec;
using test::query_i64;
using test::query_texts;

// Declaration order makes comparisons notice a reordering as well as a missing name. The table
// name is pasted in unescaped and must not contain a quote. A table that does not exist gives an
// empty list, not an error.
std::vector<std::string> columns_of(Database& db, const std::string& table) {
  return query_texts(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

// Reads the main database's catalog, so objects in the attached grams database do not show up. The
// LIKE filter drops SQLite's own objects, such as sqlite_sequence and automatic indexes. The
// expected lists are alphabetical because of the sort.
std::vector<std::string> names_of(Database& db, std::string_view type) {
  return query_texts(db, "SELECT name FROM sqlite_master WHERE type = '" + std::string(type) +
                             "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

// Everything a start could change: the schema objects and every row of every table.
std::string snapshot(Database& db) {
  std::string out;
  // Automatic indexes have a NULL sql column, and || with NULL would turn the whole line into
  // NULL, hence the COALESCE.
  for (const auto& line : query_texts(db, "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master "
                                          "ORDER BY type, name")) {
    out += line + "\n";
  }
  for (const auto& table : names_of(db, "table")) {
    // The gram index keeps no text of its own; its shadow tables hold what it is.
    if (table == "clipboard_grams") continue;
    std::string row_text;
    // Builds one SQL expression per table: columns id and name give quote(id) || ',' ||
    // quote(name). quote() writes NULL as a word and blobs as hex, so no value blanks the row and
    // a change of type shows up too.
    for (const auto& column : columns_of(db, table)) row_text += (row_text.empty() ? "" : " || ',' || ") + ("quote(" + column + ")");
    for (const auto& row : query_texts(db, "SELECT " + row_text + " FROM " + table + " ORDER BY 1")) {
      out += table + ": " + row + "\n";
    }
  }
  return out;
}

// New and migrated files are both compared with this list, order included. An old table has the
// first seven columns and gains the last four at its end, so the order in a new file has to agree
// with the order of migration.
const std::vector<std::string> kHistoryColumns = {"id",         "content",  "content_type", "preview",
                                                  "source_app", "created_at", "is_pinned", "is_favorite",
                                                  "content_hash", "thumb",  "favorite_group_id"};
const std::vector<std::string> kNotesColumns = {"id", "folder_id", "content", "created_at", "updated_at", "title"};

TEST(OpenDatabase, NewFileHasExactlyTheSchema) {
  test::TempDir dir;
  Database db = test::open_or_fail(dir.path());
  ASSERT_TRUE(db.is_open());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "clipboard.db"));

  EXPECT_EQ(names_of(db, "table"),
            (std::vector<std::string>{"clipboard_grams_epoch", "clipboard_grams_queue", "clipboard_history", "clipboard_search",
                                      "clipboard_search_keys", "favorite_groups", "note_folders", "note_images", "notes", "password_entries", "snippet_groups",
                                      "snippets"}));
  EXPECT_EQ(columns_of(db, "clipboard_history"), kHistoryColumns);
  EXPECT_EQ(columns_of(db, "clipboard_search"), (std::vector<std::string>{"record_id", "pinyin", "initials"}));
  EXPECT_EQ(columns_of(db, "snippet_groups"), (std::vector<std::string>{"id", "name", "created_at"}));
  EXPECT_EQ(columns_of(db, "snippets"),
            (std::vector<std::string>{"id", "group_id", "title", "content", "created_at", "updated_at"}));
  EXPECT_EQ(columns_of(db, "note_folders"), (std::vector<std::string>{"id", "parent_id", "name", "created_at"}));
  EXPECT_EQ(columns_of(db, "notes"), kNotesColumns);
  EXPECT_EQ(columns_of(db, "note_images"), (std::vector<std::string>{"name", "mime", "bytes", "created_at"}));
  EXPECT_EQ(columns_of(db, "favorite_groups"), (std::vector<std::string>{"id", "name", "created_at"}));
  EXPECT_EQ(columns_of(db, "password_entries"),
            (std::vector<std::string>{"id", "title", "category", "website", "username", "password", "notes",
                                      "created_at", "updated_at", "last_used_at"}));
  EXPECT_EQ(names_of(db, "index"),
            (std::vector<std::string>{"idx_clipboard_grams_queue_id", "idx_content_hash", "idx_content_type", "idx_created_at",
                                      "idx_history_favorite_order", "idx_history_order", "idx_notes_folder_id",
                                      "idx_notes_updated_at", "idx_password_category_order", "idx_password_recent",
                                      "idx_snippets_group_id", "idx_snippets_updated_at"}));
  EXPECT_EQ(names_of(db, "trigger"),
            (std::vector<std::string>{"clipboard_grams_delete", "clipboard_grams_insert", "clipboard_grams_update",
                                      "clipboard_search_delete", "clipboard_search_insert", "clipboard_search_update"}));
  EXPECT_EQ(query_texts(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // The search index has a file of its own.
  EXPECT_EQ(query_texts(db, "SELECT name FROM grams.sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"clipboard_grams", "clipboard_grams_config", "clipboard_grams_data",
                                      "clipboard_grams_idx", "clipboard_grams_merge", "clipboard_grams_signature",
                                      "clipboard_grams_signature_bits", "clipboard_grams_state"}));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "clipboard.db-grams"));
  EXPECT_EQ(query_texts(db, "PRAGMA grams.journal_mode"), std::vector<std::string>{"wal"});
  // A negative cache_size counts KiB, so -8192 is 8 MiB; the limit below is in bytes, 16 MiB.
  // These settings belong to the connection, not the file, so each open has to make them again.
  EXPECT_EQ(query_i64(db, "PRAGMA cache_size"), -8192);
  EXPECT_EQ(query_i64(db, "PRAGMA journal_size_limit"), 16777216);
  EXPECT_EQ(query_i64(db, "PRAGMA busy_timeout"), kCallBusyWaitMs);
}

TEST(OpenDatabase, SecondStartChangesNothing) {
  test::TempDir dir;
  std::string before;
  {
    Database db = test::open_or_fail(dir.path());
    test::insert_history(db, "中文 text", "text", 1000, 1, 0, "中文 text");
    exec(db, "UPDATE clipboard_history SET content_hash = '" + sha256_hex("中文 text") + "'");
    exec(db, "INSERT INTO notes (content, created_at, updated_at) VALUES ('n', 1, 2)");
    before = snapshot(db);
    // Makes sure the snapshot covers the search rows; two snapshots that both lacked them would
    // compare equal and prove nothing. The indexed text is content, newline, preview, and the two
    // are the same here, so each key appears twice.
    ASSERT_NE(before.find("clipboard_search: 1,'zhongwen text\nzhongwen text','zw text\nzw text'"), std::string::npos) << before;
  }
  Database db = test::open_or_fail(dir.path());
  EXPECT_EQ(snapshot(db), before);
}

// An earlier edition's file: no later columns, no search index or triggers, the tag tables.
void build_old_shape(const std::filesystem::path& file, int rows) {
  Database db = test::open_raw(file);
  exec(db, R"sql(
    CREATE TABLE clipboard_history (id INTEGER PRIMARY KEY AUTOINCREMENT, content TEXT NOT NULL,
      content_type TEXT NOT NULL DEFAULT 'text', preview TEXT, source_app TEXT, created_at INTEGER NOT NULL,
      is_pinned INTEGER DEFAULT 0);
    CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, folder_id INTEGER, content TEXT NOT NULL DEFAULT '',
      created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
    CREATE TABLE password_entries (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL,
      website TEXT NOT NULL DEFAULT '', username BLOB NOT NULL, password BLOB NOT NULL, notes BLOB NOT NULL,
      created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
    CREATE TABLE clipboard_tags (id INTEGER PRIMARY KEY, name TEXT);
    CREATE TABLE favorite_tags (id INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO clipboard_tags VALUES (1, 'old');
    INSERT INTO notes (content, created_at, updated_at) VALUES ('old note', 1, 1);
    INSERT INTO password_entries (title, username, password, notes, created_at, updated_at)
      VALUES ('site', x'01', x'02', x'03', 1, 1);
  )sql");
  auto tx = begin_transaction(db);
  // A failed ASSERT returns from this helper, not from the calling test, which then goes on with
  // an incomplete file.
  ASSERT_TRUE(tx);
  for (int i = 0; i < rows; ++i) {
    // Rows rotate through three forms: 0 is Chinese text, 1 a link, 2 an image data URL. Row 2
    // gets type image, preview 图片 2 and created_at 1002; rows 0 and 1 have a NULL preview.
    std::string content = i % 3 == 0   ? "条目 " + std::to_string(i) + " 绿色"
                          : i % 3 == 1 ? "https://example.com/" + std::to_string(i)
                                       : "data:image/png;base64,AAAA" + std::to_string(i);
    std::string type = i % 3 == 2 ? "image" : "text";
    auto done = db.execute("INSERT INTO clipboard_history (content, content_type, preview, created_at) VALUES (?1, ?2, ?3, ?4)",
                           content, type, i % 3 == 2 ? std::optional<std::string>("图片 " + std::to_string(i)) : std::nullopt,
                           1000 + i);
    ASSERT_TRUE(done) << done.error();
  }
  ASSERT_TRUE(tx->commit());
}

TEST(OpenDatabase, OldShapeMigratesFully) {
  test::TempDir dir;
  constexpr int kRows = 1234;
  build_old_shape(dir.path() / "clipboard.db", kRows);

  Database db = test::open_or_fail(dir.path());
  ASSERT_TRUE(db.is_open());
  EXPECT_EQ(columns_of(db, "clipboard_history"), kHistoryColumns);
  EXPECT_EQ(columns_of(db, "notes"), kNotesColumns);
  // Added columns land at the end, so only the set of the vault's columns matches a new file.
  auto vault = columns_of(db, "password_entries");
  std::sort(vault.begin(), vault.end());
  EXPECT_EQ(vault, (std::vector<std::string>{"category", "created_at", "id", "last_used_at", "notes", "password",
                                             "title", "updated_at", "username", "website"}));
  EXPECT_EQ(query_texts(db, "SELECT name FROM sqlite_master WHERE name IN ('clipboard_tags', 'favorite_tags')"),
            std::vector<std::string>{});
  EXPECT_EQ(names_of(db, "trigger").size(), 6u);
  // The rows it held wait for the background fill of the gram index.
  EXPECT_EQ(query_i64(db, "SELECT COUNT(*) FROM clipboard_history WHERE id > "
                         "COALESCE((SELECT indexed_through FROM grams.clipboard_grams_state), 0)"),
            kRows);
  EXPECT_EQ(query_texts(db, "SELECT title FROM notes"), std::vector<std::string>{""});
  // NULL = 0 is not true in SQL, so this also shows that old rows got 0 in the added column and
  // not NULL.
  EXPECT_EQ(query_i64(db, "SELECT COUNT(*) FROM clipboard_history WHERE is_favorite = 0"), kRows);

  // Every hash is the SHA-256 of the content and every row has its search keys.
  auto stmt = db.prepare(
      "SELECT h.id, h.content, h.content_hash, CASE WHEN h.content_type = 'image' THEN '' ELSE h.content END || "
      "char(10) || COALESCE(h.preview, ''), s.pinyin, s.initials FROM clipboard_history h "
      "LEFT JOIN clipboard_search s ON s.record_id = h.id");
  ASSERT_TRUE(stmt);
  // The LEFT JOIN keeps history rows without a search row, so a missing one fails the checks below
  // instead of dropping out of the loop. The count then catches lost or doubled rows.
  int seen = 0;
  while (*stmt->step()) {
    ++seen;
    auto content = row_get_text(*stmt, 1);
    auto hash = row_get_opt_text(*stmt, 2);
    // The text the keys are made from: for row 2 a newline and 图片 2, without the image data; for
    // row 1 the link followed by a newline.
    auto text = row_get_text(*stmt, 3);
    auto pinyin = row_get_opt_text(*stmt, 4);
    auto initials = row_get_opt_text(*stmt, 5);
    ASSERT_TRUE(content && hash && text && pinyin && initials);
    // The line above checks that each read succeeded, this one that the value is not NULL, which
    // is why the values are dereferenced twice below.
    ASSERT_TRUE(*hash && *pinyin && *initials) << "row " << *row_get_i64(*stmt, 0);
    EXPECT_EQ(**hash, sha256_hex(*content));
    SearchKeys keys = compute_search_keys(*text);
    EXPECT_EQ(**pinyin, keys.pinyin);
    EXPECT_EQ(**initials, keys.initials);
  }
  EXPECT_EQ(seen, kRows);
  EXPECT_EQ(query_i64(db, "SELECT COUNT(*) FROM clipboard_search"), kRows);
}

TEST(OpenDatabase, ReportsFilesItCannotUse) {
  test::TempDir dir;
  {
    std::ofstream junk(dir.path() / "clipboard.db", std::ios::binary);
    junk << std::string(4096, 'x');
  }
  auto damaged = open_database(dir.path());
  ASSERT_FALSE(damaged);
  // SQLite reads the header at the first access, not when the handle is opened, so a damaged file
  // gives a different message from the missing folder below.
  EXPECT_TRUE(damaged.error().starts_with("数据库错误: ")) << damaged.error();
  EXPECT_NE(damaged.error().find("not a database"), std::string::npos) << damaged.error();

  auto missing_dir = open_database(dir.path() / "no" / "such" / "folder");
  ASSERT_FALSE(missing_dir);
  EXPECT_TRUE(missing_dir.error().starts_with("打开数据库失败: ")) << missing_dir.error();
}

#ifdef __linux__
// The largest mapping of the file in this process.
std::uintmax_t mapped_bytes_of(const std::filesystem::path& file) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::uintmax_t most = 0;
  const std::string name = std::filesystem::canonical(file).string();
  while (std::getline(maps, line)) {
    // The leading space makes the whole path match, so a longer path that merely ends in this one
    // is skipped. clipboard.db-wal does not count as clipboard.db either.
    if (!line.ends_with(" " + name)) continue;
    const auto dash = line.find('-');
    // Each line begins with a hexadecimal range: 7f00-7f10 gives 0x10, or 16 bytes. stoull stops
    // at the first character that is no hex digit, so the rest of the line is ignored.
    const std::uintmax_t from = std::stoull(line.substr(0, dash), nullptr, 16);
    const std::uintmax_t to = std::stoull(line.substr(dash + 1), nullptr, 16);
    most = std::max(most, to - from);
  }
  return most;
}
#endif

TEST(OpenDatabase, SearchConnectionOnlyReadsMapsNoFileAndReachesPagesALogCopyOnAnotherConnectionAdded) {
  test::TempDir dir;
  const auto file = dir.path() / "clipboard.db";
  Database db = test::open_or_fail(dir.path());
  (void)db.watch_commits();  // the log is copied back by another connection, as in the program
  exec(db, "CREATE TABLE filler (b BLOB)");
  auto opened = open_search_connection(path_to_utf8(file));
  ASSERT_TRUE(opened) << opened.error();
  Database search = std::move(*opened);
  // This first read happens while the file is still small, so the later one must reach pages added
  // after the connection was in use.
  EXPECT_EQ(query_i64(search, "SELECT COUNT(*) FROM filler"), 0);
  EXPECT_FALSE(search.execute_batch("INSERT INTO filler VALUES (1)"));
  exec(db, "BEGIN");
  for (int i = 0; i < 1000; ++i) exec(db, "INSERT INTO filler VALUES (randomblob(2000))");
  exec(db, "COMMIT");
  Database other = test::open_raw(file);
  // In WAL mode the commit stays in the log until a checkpoint copies it to the main file. The
  // size check below proves that the copy took place: 1000 blobs of 2000 bytes are 2,000,000 bytes
  // before any page overhead.
  exec(other, "PRAGMA wal_checkpoint(PASSIVE)");
  ASSERT_GT(std::filesystem::file_size(file), 2'000'000u);

  EXPECT_EQ(query_i64(search, "SELECT COUNT(*) FROM filler WHERE length(b) = 2000"), 1000);
  // Another program may cut either file short while it is open: neither is mapped.
  EXPECT_EQ(query_i64(search, "PRAGMA main.mmap_size"), 0);
  EXPECT_EQ(query_i64(search, "PRAGMA grams.mmap_size"), 0);
#ifdef __linux__
  EXPECT_EQ(mapped_bytes_of(file), 0u);
  EXPECT_EQ(mapped_bytes_of(search_grams_file(path_to_utf8(file))), 0u);
#endif
}

TEST(OpenDatabase, RowWhoseContentIsNotTextStopsTheStartWithoutLosingRows) {
  test::TempDir dir;
  build_old_shape(dir.path() / "clipboard.db", 3);
  {
    Database raw = test::open_raw(dir.path() / "clipboard.db");
    // TEXT affinity does not convert a blob, so the value stays a blob despite the column's type.
    exec(raw, "INSERT INTO clipboard_history (content, created_at) VALUES (x'00ff', 5)");
  }
  auto opened = open_database(dir.path());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("数据库错误: ")) << opened.error();
  EXPECT_NE(opened.error().find("BLOB"), std::string::npos) << opened.error();

  // Opened raw because open_database refuses this file. Three rows from the builder and the odd
  // one make four.
  Database raw = test::open_raw(dir.path() / "clipboard.db");
  EXPECT_EQ(query_i64(raw, "SELECT COUNT(*) FROM clipboard_history"), 4);
}

TEST(OpenDatabase, DuplicateColumnFailuresAreRecognisedInAnyCase) {
  EXPECT_TRUE(is_duplicate_column_error("duplicate column name: is_favorite"));
  EXPECT_TRUE(is_duplicate_column_error("DUPLICATE Column NAME: thumb"));
  EXPECT_FALSE(is_duplicate_column_error("no such table: notes"));
}

// Lower-case hex is the form compared with content_hash above, so a change of letter case would no
// longer match stored hashes.
TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vexlo
