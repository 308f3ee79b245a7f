#include "storage/log_guard.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/log.hpp"
#include "storage/schema.hpp"
#include "storage/search_grams.hpp"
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

// Every connection of the file closes without copying a damaged log back and opens again: SQLite's
// recovery, run by the first that opens, keeps the frames of each log that are still valid and drops
// the rest, and the pages connections held from before are gone with them. What is sound is copied
// back first (a removed log is still read through the handles that have it open); a log that is not
// the one the index named (another's header, or none) is emptied, so that recovery applies none of
// its frames. Commands wait for the locks meanwhile, and meet a closed connection, which answers
// with an error, while opening fails.
bool LogGuard::reopen(std::unique_ptr<Database>& own) {
  const auto now = places_.steady_now();
  if (retry_at_ && now < *retry_at_) return false;
  retry_at_ = now + (tries_++ == 0 ? kFirstRetry : kNextRetries);
  std::unique_lock db_lock(*places_.db_mutex, std::defer_lock);
  std::unique_lock<std::mutex> search_lock;
  if (places_.search_mutex && places_.search_db) {
    search_lock = std::unique_lock(*places_.search_mutex, std::defer_lock);
    std::lock(db_lock, search_lock);
  } else {
    db_lock.lock();
  }
  Database& db = *places_.db;
  // The ids the closed connection gave, kept through failed tries.
  std::vector<std::pair<std::string, std::int64_t>> ids = db.is_open() ? db.ids_given() : ids_given_;
  ids_given_ = ids;
  if (db.is_open()) (void)checkpoint_checked(db, "PASSIVE", false);
  if (places_.search_db) places_.search_db->close();
  own.reset();
  db.close();
  for (const std::string& log : foreign_logs_) {
    std::error_code ec;
    std::filesystem::resize_file(path_from_utf8(log), 0, ec);
  }
  foreign_logs_.clear();
  auto reopened = open_database_file(path_from_utf8(file_));
  if (!reopened) {
    if (!user_told_) {
      write_log(LogLevel::Warn, fmt::format("[database] 数据库重新打开失败，稍后重试: {}", reopened.error()));
      user_told_ = true;
      if (places_.notify) {
        auto shown = places_.notify("历史数据库暂时无法使用",
                                    "数据库文件正被其他程序使用，暂时无法重新打开。Vexlo 会自动重试，"
                                    "恢复前新的复制与修改不会被保存。");
        if (!shown) write_log(LogLevel::Info, fmt::format("[database] 系统通知显示失败: {}", shown.error()));
      }
    }
    return false;
  }
  db = std::move(*reopened);
  if (watch_) db.watch_commits(watch_);
  if (auto kept = keep_ids_unique(db, ids); !kept)
    write_log(LogLevel::Warn, fmt::format("[database] 重新打开后编号校正失败: {}", kept.error()));
  db.guard_writes(std::move(ids));
  if (search_was_open_ && places_.search_db) {
    if (auto search = open_search_connection(file_)) {
      *places_.search_db = std::move(*search);
    } else {
      write_log(LogLevel::Warn, fmt::format("[database] 搜索连接重新打开失败: {}", search.error()));
    }
  }
  reopen_due_ = false;
  warned_ = false;
  write_log(LogLevel::Info, user_told_ ? "[database] 数据库已恢复使用，预写日志中仍有效的部分已保留"
                                       : "[database] 数据库连接已重新打开，预写日志中仍有效的部分已保留");
  user_told_ = false;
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
