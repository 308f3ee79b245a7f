#include "storage/log_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/log.hpp"
#include "storage/schema.hpp"
#include "storage/search_grams.hpp"
#include "storage/write_outage.hpp"
#include "util/path_text.hpp"

namespace vexlo {

namespace {

// Opening again after a failure: soon once, then every two seconds, so that the program answers
// within seconds once the other program lets go of the file.
constexpr std::chrono::seconds kFirstRetry(1);
constexpr std::chrono::seconds kNextRetries(2);

}  // namespace

LogGuard::LogGuard(LogGuardPlaces places, std::string file, std::shared_ptr<CommitWatch> watch)
    : places_(std::move(places)), file_(std::move(file)), watch_(std::move(watch)) {
  search_was_open_ = places_.search_mutex && places_.search_db && [&] {
    std::lock_guard lock(*places_.search_mutex);
    return places_.search_db->is_open();
  }();
}

bool LogGuard::log_sound(Database& db, const char* schema, LogCheckDepth depth) {
  const LogCheck check = check_write_ahead_log(db, schema, depth);
  if (check.health == LogHealth::Damaged) {
    if (!std::exchange(warned_, true)) log_damaged_log(db.handle(), schema, check);
    if (check.foreign) foreign_logs_.insert(write_ahead_log_path(db.handle(), schema));
    reopen_due_ = true;
  } else if (check.removed) {
    if (!std::exchange(warned_, true))
      write_log(LogLevel::Warn, fmt::format("[database] 预写日志文件已被删除，复制回数据库后重新打开连接: {}",
                                            write_ahead_log_path(db.handle(), schema)));
    reopen_due_ = true;
  }
  return check.health == LogHealth::Sound;
}

void LogGuard::look_at_logs(Database& db, LogCheckDepth depth) {
  if (!db.is_open()) return;
  (void)log_sound(db, "main", depth);
  if (search_grams_attached(db)) (void)log_sound(db, "grams", depth);
}

void LogGuard::settled() {
  tries_ = 0;
  retry_at_.reset();
}

// A log whose valid frames end at or below the last whole copy-back holds only older copies of pages
// the file has since been given: recovery would put them back over the newer ones (rows the file held
// would be gone, with nothing to tell). It is emptied like a foreign one.
void LogGuard::empty_logs_that_add_nothing(Database& db) {
  for (const char* schema : {"main", "grams"}) {
    if (std::string_view(schema) == "grams" && !search_grams_attached(db)) continue;
    if (!log_adds_to_file(db, schema)) foreign_logs_.insert(write_ahead_log_path(db.handle(), schema));
  }
}

// Every connection of the file closes without copying a damaged log back and opens again: SQLite's
// recovery, run by the first that opens, keeps the frames of each log that are still valid and drops
// the rest, and the pages connections held from before are gone with them. What is sound is copied
// back first (a removed log is still read through the handles that have it open); a log that is not
// the one the index named (another's header, or none) is emptied, so that recovery applies none of
// its frames. Commands wait for the locks only while the connections close and while the new ones
// are put in place; while they open, and while opening fails, they meet a closed connection, which
// answers with an error at once.
bool LogGuard::reopen(std::unique_ptr<Database>& own) {
  const auto now = places_.steady_now();
  if (retry_at_ && now < *retry_at_) return false;
  retry_at_ = now + (tries_++ == 0 ? kFirstRetry : kNextRetries);
  const auto lock_both = [&] {
    std::unique_lock db_lock(*places_.db_mutex, std::defer_lock);
    std::unique_lock<std::mutex> search_lock;
    if (places_.search_mutex && places_.search_db) {
      search_lock = std::unique_lock(*places_.search_mutex, std::defer_lock);
      std::lock(db_lock, search_lock);
    } else {
      db_lock.lock();
    }
    return std::pair(std::move(db_lock), std::move(search_lock));
  };
  std::vector<std::pair<std::string, std::int64_t>> ids;
  {
    auto locks = lock_both();
    Database& db = *places_.db;
    // The ids the closed connection gave, kept through failed tries.
    ids = db.is_open() ? db.ids_given() : ids_given_;
    ids_given_ = ids;
    if (db.is_open()) {
      (void)checkpoint_checked(db, "PASSIVE", false);
      empty_logs_that_add_nothing(db);
    }
    if (places_.search_db) places_.search_db->close();
    own.reset();
    db.close();
    for (const std::string& log : foreign_logs_) {
      std::error_code ec;
      std::filesystem::resize_file(path_from_utf8(log), 0, ec);
    }
    foreign_logs_.clear();
  }
  // Opened without the locks: while another program holds the file the open waits for it (seconds),
  // and calls meanwhile answer at once from the closed connections.
  auto reopened = open_database_file(path_from_utf8(file_));
  if (!reopened) {
    if (!user_told_) {
      write_log(LogLevel::Warn, fmt::format("[database] 数据库重新打开失败，稍后重试: {}", reopened.error()));
      user_told_ = true;
      tell_write_outage(places_.notify);
    }
    return false;
  }
  if (watch_) reopened->watch_commits(watch_);
  {
    auto queue = std::find_if(ids.begin(), ids.end(), [](const auto& id) { return id.first == "clipboard_grams_queue"; });
    std::int64_t none_given = 0;
    if (auto kept = search_grams_after_recovery(*reopened, queue != ids.end() ? queue->second : none_given); !kept)
      write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索索引维护失败: {}", kept.error()));
  }
  if (auto kept = keep_ids_unique(*reopened, ids); !kept)
    write_log(LogLevel::Warn, fmt::format("[database] 重新打开后编号校正失败: {}", kept.error()));
  reopened->guard_writes(std::move(ids));
  std::optional<Database> search;
  if (search_was_open_ && places_.search_db) {
    if (auto opened = open_search_connection(file_)) {
      search = std::move(*opened);
    } else {
      write_log(LogLevel::Warn, fmt::format("[database] 搜索连接重新打开失败: {}", opened.error()));
    }
  }
  {
    auto locks = lock_both();
    *places_.db = std::move(*reopened);
    if (search) *places_.search_db = std::move(*search);
  }
  reopen_due_ = false;
  warned_ = false;
  write_log(LogLevel::Info, user_told_ ? "[database] 数据库已恢复使用，预写日志中仍有效的部分已保留"
                                       : "[database] 数据库连接已重新打开，预写日志中仍有效的部分已保留");
  user_told_ = false;
  end_write_outage();
  // A write refused before the connections closed reported the damage this reopen mended.
  (void)take_log_damage_report();
  if (watch_) {
    std::lock_guard lock(watch_->mutex);
    watch_->log_damaged = false;
  }
  return true;
}

DbResult<void> keep_ids_unique(Database& db, const std::vector<std::pair<std::string, std::int64_t>>& ids_given) {
  for (const auto& [table, highest] : ids_given) {
    auto raised = db.execute("UPDATE sqlite_sequence SET seq = ?2 WHERE name = ?1 AND seq < ?2", table, highest);
    if (!raised) return std::unexpected(raised.error());
    // Its row may have gone with the dropped commits: a table whose ids never come back gets it again.
    auto missing = db.execute(
        "INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence "
        "WHERE name = ?1) AND EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 AND "
        "sql LIKE '%AUTOINCREMENT%')",
        table, highest);
    if (!missing) return std::unexpected(missing.error());
  }
  return {};
}

}  // namespace vexlo
