#pragma once
// Opening clipboard.db: connection tuning, SQL functions, the idempotent schema, column migrations,
// the content-hash backfill, indexes and the search index. There is no schema version: every start
// runs every step.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "storage/database.hpp"

namespace vexlo {

inline constexpr std::string_view kDatabaseFileName = "clipboard.db";

// How long a call on the program's or the search connection waits for another program's lock on the
// file (SQLite's busy time-out) once set up: whoever calls holds the connection's own lock meanwhile,
// so everyone else waits too. A capture that cannot write in that time is kept and written later.
inline constexpr int kCallBusyWaitMs = 500;

// Opens (creating when missing) and prepares data_dir/clipboard.db. Errors: "打开数据库失败: {}" when
// the file cannot be opened, "数据库错误: {}" when a later step fails (the connection is closed then).
std::expected<Database, std::string> open_database(const std::filesystem::path& data_dir);
// The same for a file of that form at another place (a connection opened again knows only its file).
std::expected<Database, std::string> open_database_file(std::filesystem::path file);

// A second connection to a file open_database prepared, for searches only: it reads through a
// mapping of the file and never writes, so searches wait neither for captures nor for the lock of
// the program's connection. "数据库错误: {}" when it cannot be opened.
std::expected<Database, std::string> open_search_connection(const std::string& file);

// SQLite copies a log back by itself after a commit that made it long: not on the program's
// connections, whose copy-backs look at the log first (storage/wal_check.hpp).
DbResult<void> no_copy_back_after_commits(Database& db);

// True when a failed migration only says the column is already there.
bool is_duplicate_column_error(std::string_view message);

}  // namespace vexlo
