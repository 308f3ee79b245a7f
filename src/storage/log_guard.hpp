#pragma once
// The guard of the file's write-ahead logs, run by the "database-upkeep" thread: it looks at both
// files' logs (clipboard.db's and the index's) before and after each round of work, and when another
// program cut one short, put another in its place or removed it, it closes every connection of the
// file without copying the log back and opens them again, so that SQLite's recovery keeps what is
// still valid of it. Opening fails while another program holds the file as SQLite left it (its
// index of the log still naming the frames that were cut): the guard tries again every two seconds,
// tells the user once, and meanwhile every call on the closed connections answers "数据库错误: …".
//
// Thread rule: one thread (the upkeep's) calls it. It takes the locks of the program's and the search
// connection itself, in that order, only to open them again.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "storage/database.hpp"
#include "storage/wal_check.hpp"

namespace vexlo {

struct LogGuardPlaces {
  std::mutex* db_mutex = nullptr;
  Database* db = nullptr;
  std::mutex* search_mutex = nullptr;  // none when there is no search connection
  Database* search_db = nullptr;
  // Shows a desktop notification (may be empty).
  std::function<std::expected<void, std::string>(const std::string& title, const std::string& body)> notify;
  std::function<std::chrono::steady_clock::time_point()> steady_now;
};

class LogGuard {
 public:
  // `watch`: the commits of the program's connection, counted again by the connection opened anew.
  LogGuard(LogGuardPlaces places, std::string file, std::shared_ptr<CommitWatch> watch);

  // Whether the log of one file of `db` may be copied back through it. A damaged or removed log is
  // logged once and makes the connections due to open again.
  bool log_sound(Database& db, const char* schema, LogCheckDepth depth);
  // Both files' logs through `db` (whose lock the caller holds, or its own connection).
  void look_at_logs(Database& db, LogCheckDepth depth);
  bool reopen_due() const { return reopen_due_; }
  // A damage reported from elsewhere (a refused write, the exit's copy-back).
  void reopen_needed() { reopen_due_ = true; }
  // A round found every log sound: the next damage is tried at once again.
  void settled();
  // Every connection closes (the upkeep's own, `own`, too) and opens again; `own` is opened again
  // by the caller. False when not yet due to be tried again, or when opening failed.
  bool reopen(std::unique_ptr<Database>& own);

 private:
  void empty_logs_that_add_nothing(Database& db);

  LogGuardPlaces places_;
  std::string file_;
  std::shared_ptr<CommitWatch> watch_;
  bool search_was_open_ = false;
  bool reopen_due_ = false;
  bool warned_ = false;  // the damage was logged
  // Logs that are not the ones their index names, emptied before the connections open again.
  std::set<std::string> foreign_logs_;
  std::optional<std::chrono::steady_clock::time_point> retry_at_;
  int tries_ = 0;
  bool user_told_ = false;  // of this failure to open
  // The ids the program's connection gave, kept while it cannot be opened.
  std::vector<std::pair<std::string, std::int64_t>> ids_given_;
};

// After the connections opened again, SQLite's recovery may have dropped the last commits, and with
// them the ids they gave: each table's next id is raised above the highest the program gave it, so
// that no id is given twice (an editor still open on a note that was dropped would save over the
// note given its id next).
DbResult<void> keep_ids_unique(Database& db, const std::vector<std::pair<std::string, std::int64_t>>& ids_given);

}  // namespace vexlo
