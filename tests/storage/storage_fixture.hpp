/*
 * Gives each storage test a throwaway folder, opens databases inside it and runs short pieces of
 * SQL on them. A failed step is reported to GoogleTest where it happens, and the helper then
 * returns a fallback such as an empty Database, -1 or a shorter list, so the calling test keeps
 * running. Declare the TempDir before the databases opened in it: they are then closed before the
 * folder is removed.
 */
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows.hpp"
#include "storage/schema.hpp"
#include "util/path_text.hpp"

namespace vexlo::test {

// A fresh data folder under the system temp folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // A non-ASCII name, so every test also proves the folder survives the path crossing on Windows.
    path_ = std::filesystem::temp_directory_path() /
            path_from_utf8("vexlo-存储-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // With an error code the removal does not throw out of the destructor; a folder that cannot be
    // removed stays behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline Database open_or_fail(const std::filesystem::path& dir) {
  auto db = open_database(dir);
  if (!db) ADD_FAILURE() << db.error();
  return db ? std::move(*db) : Database();
}

// A plain connection without the program's set-up, for building fixtures of older shapes.
inline Database open_raw(const std::filesystem::path& file) {
  auto db = Database::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) ADD_FAILURE() << db.error().message;
  return db ? std::move(*db) : Database();
}

// ASSERT_TRUE returns from this helper only, so the caller goes on to its next statement after a
// failed batch.
inline void exec(Database& db, std::string_view sql) {
  auto done = db.execute_batch(sql);
  ASSERT_TRUE(done) << done.error();
}

// Reads the first column of the first row. A query that yields no row counts as a failure, and -1
// may also be a real value.
inline std::int64_t query_i64(Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error();
  if (!stmt) return -1;
  auto row = stmt->step();
  EXPECT_TRUE(row && *row);
  auto value = row_get_i64(*stmt, 0);
  EXPECT_TRUE(value) << value.error();
  return value ? *value : -1;
}

inline std::vector<std::string> query_texts(Database& db, std::string_view sql) {
  std::vector<std::string> out;
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error();
  if (!stmt) return out;
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << row.error();
    // An error ends the loop just as the last row does, so the list may be partial.
    if (!row || !*row) break;
    auto text = row_get_opt_text(*stmt, 0);
    EXPECT_TRUE(text) << text.error();
    // NULL gets its own marker to keep it apart from empty text.
    out.push_back(text && *text ? **text : std::string("<null>"));
  }
  return out;
}

// Whether the column of the row with this id holds exactly these bytes.
inline bool holds_bytes(Database& db, std::string_view table, std::string_view column, std::int64_t id,
                        std::string_view bytes) {
  // Identifiers cannot be bound, so they are spliced in. Both casts make SQLite compare raw bytes,
  // including ones that are not valid UTF-8.
  auto stmt = db.prepare("SELECT COUNT(*) FROM " + std::string(table) + " WHERE id = ?1 AND CAST(" +
                         std::string(column) + " AS BLOB) = CAST(?2 AS BLOB)");
  EXPECT_TRUE(stmt) << stmt.error();
  if (!stmt || !stmt->bind_all(id, bytes)) return false;
  auto row = stmt->step();
  return row && *row && sqlite3_column_int64(stmt->handle(), 0) == 1;
}

inline std::int64_t insert_history(Database& db, std::string_view content, std::string_view type,
                                   std::int64_t created_at, std::int64_t pinned = 0, std::int64_t favorite = 0,
                                   std::optional<std::string> preview = std::nullopt) {
  auto done = db.execute(
      "INSERT INTO clipboard_history (content, content_type, preview, created_at, is_pinned, is_favorite) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      content, type, preview, created_at, pinned, favorite);
  EXPECT_TRUE(done) << done.error();
  // Inserts made by triggers do not change this value once they finish, so it is the history row's
  // id.
  return db.last_insert_rowid();
}

}  // namespace vexlo::test
