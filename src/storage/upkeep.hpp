#pragma once
// The storage upkeep threads: "resource-maintenance", "retention-cleanup", "file-cleanup" and
// "thumb-backfill". Each run_* function is a thread body; the caller starts it on a thread of that
// name. What they need from other subsystems (settings, thumbnails, files entries, notifications,
// log pruning, the preview state) comes in through UpkeepContext.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <set>
#include <unordered_set>
#include <vector>

#include "storage/database.hpp"
#include "storage/log_guard.hpp"
#include "storage/preview_cache.hpp"
#include "storage/retention.hpp"
#include "storage/wal_check.hpp"

namespace vexlo {

struct UpkeepContext {
  std::mutex* db_mutex = nullptr;
  Database* db = nullptr;
  // The connection searches read on, if any.
  std::mutex* search_mutex = nullptr;
  Database* search_db = nullptr;
  // Searches under way, if known: index work waits while there are any, and the queue entries they
  // may still need are not pruned.
  const std::atomic<int>* searches_running = nullptr;
  // Set by a search that met a damaged or unreadable index file, if known: the file is made anew
  // even when the connection that met it has taken the file up again since.
  std::atomic<bool>* search_index_damaged = nullptr;
  // Searches ended so far, if known: the search connection's page cache (it grows large while a
  // user searches) is given back once they have paused for a while.
  const std::atomic<std::uint64_t>* searches_done = nullptr;
  std::function<bool()> quitting;
  // Copies the file could not take when they were made, kept in memory: how many wait, and a try to
  // write them, asked once the file takes writes again.
  std::function<std::size_t()> copies_waiting;
  std::function<void()> write_kept_copies;

  // Settings, read afresh (a snapshot) at every use.
  std::function<std::int64_t()> retain_days;
  std::function<bool()> protect_pinned_favorite_files;

  EventEmitter emit;
  // Shows a desktop notification; the error text is logged.
  std::function<std::expected<void, std::string>(const std::string& title, const std::string& body)> notify;
  std::function<void()> prune_log_files;
  PreviewCacheAccess preview_cache;

  // Files entries: the content text of a path list with its cut flag, and its preview text.
  std::function<std::string(const std::vector<std::string>& paths, bool cut)> format_files_content;
  std::function<std::string(const std::string& content)> files_preview_text;
  // A path counts as gone only when it is reported as not found. Defaults to the file system.
  std::function<bool(const std::string& path)> path_exists;
  // A PNG thumbnail data URL of an image data URL, or none.
  std::function<std::optional<std::string>(const std::string& data_url)> make_thumbnail_data_url;

  // Time, injectable so that tests need not wait. Defaults: the real sleep and clocks.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  std::function<std::int64_t()> now_ms;
};

// Thread bodies; each returns when its loop ends.
void run_resource_maintenance(const UpkeepContext& ctx);
void run_retention_cleanup(const UpkeepContext& ctx);
void run_file_cleanup(const UpkeepContext& ctx);
void run_thumb_backfill(const UpkeepContext& ctx);
// Work that follows the commits of the program's connection, off the committing thread: the gram
// index of new, changed and removed rows (and of an older file's rows) step by step in its own file,
// the queue of changes it took in pruned once captures pause, commits that did not wait for the
// disk made durable by a sync of the write-ahead log within half a second, and the log copied back
// into the file (a checkpoint) and started over once commits pause or it has grown long, its file
// cut back once they pause. A log another program cut short is never copied back: every connection
// of the file opens again, and SQLite keeps what is still valid of it.
void run_database_upkeep(const UpkeepContext& ctx);

// The "database-upkeep" thread between its rounds.
class DatabaseUpkeep {
 public:
  explicit DatabaseUpkeep(const UpkeepContext& ctx);
  ~DatabaseUpkeep();
  // The index work that commits since the last round left, then, when commits are not yet known to
  // be durable and the last sync is 500 ms old (by ctx.steady_now), a sync of the log through a
  // connection of its own (CommitWatch counts them durable then). The log is copied back once
  // commits have paused for a second or it has grown long; a copy that did not catch up (behind a
  // reader) is tried again at the next turn.
  void round();
  // Each round first looks at both files' logs (header and length; all frames after a failed read):
  // a damaged one is never copied back, and every connection of the file is opened again.
  // Then, once searches have paused for 10 s, the search connection's page cache is given back.
  // Until a new commit, or until the next sync or deferred pruning is due; 500 ms at most.
  void wait();

 private:
  DbResult<bool> index_step();
  // Every connection lets go of the index's file, which is made anew: false when it could not be.
  bool remake_index();
  // After a failed index step or remake: the next try waits a little longer each time.
  void back_off();
  // Whether a search reported a damaged index file since the last look.
  bool damage_reported();
  // others_busy: the program's connection committed within the last 50 ms.
  void prune_queue(bool others_busy);
  void index_work();
  // started: when the round's index work began.
  void merge_index(std::chrono::steady_clock::time_point started);
  void between_index_steps();
  void rekey_work();
  bool checkpoint(Database& by);
  bool sync_log();
  // paused: commits have paused for a second.
  bool copy_back(bool long_log, bool paused);
  void start_log_over();
  void start_log_over_among_commits();
  void cut_log_back();
  void retry_cut(std::chrono::steady_clock::time_point now);
  void take_over_log_size();
  void make_durable();
  void release_search_cache();
  void open_own_connection();
  bool log_sound(Database& db, const char* schema, LogCheckDepth depth) { return guard_->log_sound(db, schema, depth); }
  void look_at_logs(LogCheckDepth depth);
  // A write refused or a copy-back skipped elsewhere because a log was damaged.
  void take_damage_reports();
  bool write_refused();
  void write_kept_copies();
  void copy_back_index_log();
  // false when opening failed (tried again soon) or is not due yet.
  bool reopen_connections();

  const UpkeepContext& ctx_;
  std::shared_ptr<CommitWatch> watch_;
  std::unique_ptr<Database> checkpointer_;
  std::string file_;
  std::uint64_t seen_ = 0;
  bool first_round_ = true;
  // Index work waits until then after a failure; failed steps in a row.
  std::optional<std::chrono::steady_clock::time_point> retry_at_;
  int failures_ = 0;
  bool remake_pending_ = false;  // the index's file is to be made anew
  bool prune_pending_ = true;  // queue entries the index took in may be left to delete
  bool rekey_pending_ = true;  // rows of an older file may be due for new search keys
  std::optional<std::uint64_t> commits_after_step_;
  std::optional<std::chrono::steady_clock::time_point> others_committed_at_;
  std::optional<std::chrono::steady_clock::time_point> last_sync_;
  // The commits that the last copy of the log back caught up with, and the time a new one was last seen.
  std::optional<std::uint64_t> copied_commits_;
  std::uint64_t commits_seen_by_copy_ = 0;
  std::chrono::steady_clock::time_point last_commit_at_{};
  // The searches ended when last looked, and since when no more have: the cache is still held then.
  std::uint64_t searches_seen_ = 0;
  std::optional<std::chrono::steady_clock::time_point> searches_paused_since_;
  // Looks at the logs and opens the connections again when one is damaged.
  std::unique_ptr<LogGuard> guard_;
  std::uint64_t failed_reads_seen_ = 0;
  // A cut of the log's file that ended before 16 MiB, and when a cut of either log was last tried again.
  bool cut_due_ = false;
  std::optional<std::chrono::steady_clock::time_point> cut_tried_at_;
  std::optional<std::chrono::steady_clock::time_point> index_cut_tried_at_;
};

// One pass of each loop.
void resource_maintenance_pass(const UpkeepContext& ctx);
void retention_pass(const UpkeepContext& ctx);

struct FileCleanupOutcome {
  std::int64_t deleted = 0;
  std::int64_t trimmed = 0;
};
// Deletes files entries whose paths all vanished (or whose content is unreadable) and trims those
// that lost some. A database failure ends the pass (logged) and gives its error.
std::expected<FileCleanupOutcome, std::string> file_cleanup_pass(const UpkeepContext& ctx);

// Gives up to 20 image rows without a thumbnail one; false when the thread should end.
bool thumbnail_pass(const UpkeepContext& ctx, std::unordered_set<std::int64_t>& tried);

// Rewrites a files entry's content, hash and preview. The caller holds the database lock.
// True when a row changed.
DbResult<bool> update_files_record(Database& db, std::int64_t id, const std::string& content,
                                   const std::string& preview);

// The notification body after a file clean-up: "文件不可访问：已清除 {} 条，精简 {} 条" with the
// parts whose count is 0 left out.
std::string file_cleanup_notice_body(std::int64_t deleted, std::int64_t trimmed);

}  // namespace vexlo
