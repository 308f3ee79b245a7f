#include "storage/schema.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "storage/rows.hpp"
#include "storage/search_grams.hpp"
#include "storage/search_index.hpp"
#include "storage/search_rekey.hpp"
#include "util/path_text.hpp"
#include "util/sha256.hpp"

namespace vexlo {

namespace {

// How long a set-up that finds the file locked by another program keeps trying (the busy time-out's).
constexpr auto kLockedSetupWait = std::chrono::milliseconds(5000);

constexpr std::string_view kTuning = "PRAGMA cache_size = -8192; PRAGMA journal_size_limit = 16777216;";

// Searches read with a page cache of their own and never through a mapping of the file: another
// program may cut the file short at any time (a backup or sync tool, a full disk), and a read of a
// mapped page past the new end kills the process. The cache holds the keys a user's searches read
// again and again (copying pages from the system's file cache was a quarter of their time); the
// upkeep gives it back once searches pause.
constexpr std::string_view kSearchTuning = "PRAGMA cache_size = -32768; PRAGMA query_only = 1;";

constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS clipboard_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  content TEXT NOT NULL,
  content_type TEXT NOT NULL DEFAULT 'text',
  preview TEXT,
  source_app TEXT,
  created_at INTEGER NOT NULL,
  is_pinned INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_created_at ON clipboard_history(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_content_type ON clipboard_history(content_type);
CREATE TABLE IF NOT EXISTS snippet_groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS snippets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  group_id INTEGER,
  title TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS note_folders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent_id INTEGER,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  folder_id INTEGER,
  content TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS note_images (
  name TEXT PRIMARY KEY,
  mime TEXT NOT NULL,
  bytes BLOB NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS favorite_groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS password_entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT '',
  website TEXT NOT NULL DEFAULT '',
  username BLOB NOT NULL,
  password BLOB NOT NULL,
  notes BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL DEFAULT 0
);
)sql";

constexpr std::string_view kMigrations[] = {
    "ALTER TABLE clipboard_history ADD COLUMN is_favorite INTEGER DEFAULT 0",
    "ALTER TABLE clipboard_history ADD COLUMN content_hash TEXT",
    "ALTER TABLE notes ADD COLUMN title TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE clipboard_history ADD COLUMN thumb TEXT",
    "ALTER TABLE clipboard_history ADD COLUMN favorite_group_id INTEGER",
    "ALTER TABLE password_entries ADD COLUMN last_used_at INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE password_entries ADD COLUMN category TEXT NOT NULL DEFAULT ''",
};

// Runs after the migrations: it names columns that an older file only receives there.
constexpr std::string_view kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_content_hash ON clipboard_history(content_hash);
CREATE INDEX IF NOT EXISTS idx_history_order ON clipboard_history(is_pinned DESC, created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_history_favorite_order ON clipboard_history(is_favorite, is_pinned DESC, created_at DESC, id DESC);
DROP TABLE IF EXISTS clipboard_tags;
DROP TABLE IF EXISTS favorite_tags;
CREATE INDEX IF NOT EXISTS idx_notes_updated_at ON notes(updated_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_notes_folder_id ON notes(folder_id);
CREATE INDEX IF NOT EXISTS idx_snippets_updated_at ON snippets(updated_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_snippets_group_id ON snippets(group_id);
CREATE INDEX IF NOT EXISTS idx_password_category_order ON password_entries(category, updated_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_password_recent ON password_entries(last_used_at DESC, id DESC);
)sql";

DbResult<void> run_migrations(Database& db) {
  for (std::string_view sql : kMigrations) {
    auto done = db.execute_batch_raw(sql);
    if (!done && !is_duplicate_column_error(done.error().message)) return std::unexpected(format_db_error(done.error()));
  }
  return {};
}

// Hashes rows of older files, 500 per transaction.
DbResult<void> backfill_content_hashes(Database& db) {
  return apply_in_batches(db, "SELECT id, content FROM clipboard_history WHERE content_hash IS NULL LIMIT 500",
                          [&](const IdTextRow& row) {
                            return db.execute("UPDATE clipboard_history SET content_hash = ? WHERE id = ?",
                                              sha256_hex(row.text), row.id);
                          });
}

DbResult<void> prepare_database(Database& db) {
  if (sqlite3_busy_timeout(db.handle(), 5000) != SQLITE_OK) return std::unexpected(format_db_error(db.last_error()));
  if (auto done = no_copy_back_after_commits(db); !done) return done;
  if (auto done = db.execute_batch(kTuning); !done) return done;
  if (auto done = register_search_functions(db); !done) return done;
  if (auto done = register_search_grams(db); !done) return done;
  if (auto done = db.execute_batch("PRAGMA journal_mode = WAL;"); !done) return done;
  if (auto done = db.execute_batch(kSchema); !done) return done;
  if (auto done = run_migrations(db); !done) return done;
  if (auto done = backfill_content_hashes(db); !done) return done;
  if (auto done = db.execute_batch(kIndexes); !done) return done;
  if (auto done = ensure_search_index(db); !done) return done;
  if (auto done = ensure_search_grams(db); !done) return done;
  return ensure_search_keys_current(db);
}

}  // namespace

DbResult<void> no_copy_back_after_commits(Database& db) {
  if (sqlite3_wal_autocheckpoint(db.handle(), 0) != SQLITE_OK) return std::unexpected(format_db_error(db.last_error()));
  return {};
}

bool is_duplicate_column_error(std::string_view message) {
  std::string lower(message);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("duplicate column name") != std::string::npos;
}

std::expected<Database, std::string> open_search_connection(const std::string& file) {
  auto db = Database::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected(format_db_error(db.error()));
  if (sqlite3_busy_timeout(db->handle(), kCallBusyWaitMs) != SQLITE_OK)
    return std::unexpected(format_db_error(db->last_error()));
  if (auto done = no_copy_back_after_commits(*db); !done) return std::unexpected(done.error());
  if (auto done = register_search_functions(*db); !done) return std::unexpected(done.error());
  if (auto done = register_search_grams(*db); !done) return std::unexpected(done.error());
  if (auto done = db->execute_batch(kSearchTuning); !done) return std::unexpected(done.error());
  // Without the index's file searches test every row, until the upkeep attaches a new one.
  if (auto attached = attach_search_grams(*db); !attached)
    write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索连接未能打开搜索索引文件: {}", attached.error()));
  return std::move(*db);
}

std::expected<Database, std::string> open_database(const std::filesystem::path& data_dir) {
  return open_database_file(data_dir / kDatabaseFileName);
}

std::expected<Database, std::string> open_database_file(std::filesystem::path file) {
  // An absolute name never starts with "file:", so URI parsing cannot reinterpret the path.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  if (!ec) file = absolute;
  std::string name = path_to_utf8(file);  // SQLite takes UTF-8 names on every system
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(fmt::format("打开数据库失败: {}", "the path contains a NUL character"));
  }
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  // Another program (a second copy started on the same data folder) may be setting up the file too. A
  // step that finds it locked, even one the busy time-out does not cover (a read turning into a write
  // after the other's commit), is tried again on a fresh connection until the time-out has passed:
  // every step of the set-up can be taken again.
  const auto give_up = std::chrono::steady_clock::now() + kLockedSetupWait;
  for (;;) {
    auto db = Database::open(name, kFlags);
    if (!db) return std::unexpected(fmt::format("打开数据库失败: {}", db.error().message));
    auto prepared = prepare_database(*db);
    if (prepared && sqlite3_busy_timeout(db->handle(), kCallBusyWaitMs) != SQLITE_OK)
      prepared = std::unexpected(format_db_error(db->last_error()));
    if (prepared) return std::move(*db);
    db->close();
    const bool locked = prepared.error().find(sqlite3_errstr(SQLITE_BUSY)) != std::string::npos ||
                        prepared.error().find(sqlite3_errstr(SQLITE_LOCKED)) != std::string::npos;
    if (!locked || std::chrono::steady_clock::now() >= give_up) return std::unexpected(prepared.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vexlo
