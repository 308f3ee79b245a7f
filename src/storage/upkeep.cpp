#include "storage/upkeep.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "platform/process.hpp"
#include "storage/rows.hpp"
#include "storage/schema.hpp"
#include "storage/search_grams.hpp"
#include "storage/search_rekey.hpp"
#include "storage/search_warmup.hpp"
#include "storage/wal_check.hpp"
#include "util/path_text.hpp"
#include "util/sha256.hpp"
#include "util/json_parse.hpp"

namespace vexlo {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

void pause(const UpkeepContext& ctx, milliseconds duration) {
  if (ctx.sleep) {
    ctx.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

bool quitting(const UpkeepContext& ctx) { return ctx.quitting && ctx.quitting(); }

std::chrono::steady_clock::time_point steady_now(const UpkeepContext& ctx) {
  return ctx.steady_now ? ctx.steady_now() : std::chrono::steady_clock::now();
}

bool default_path_exists(const std::string& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path_from_utf8(path), ec);
  return status.type() != std::filesystem::file_type::not_found;
}

// The paths and cut flag of a files entry: an object with "paths" (texts, required) and "cut"
// (true or false, optional). Unlike the capture, an empty list is accepted here: such an entry stays.
struct FilesEntry {
  std::vector<std::string> paths;
  bool cut = false;
};

std::optional<FilesEntry> read_files_entry(const std::string& content) {
  auto json = parse_json(content);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto paths = json.find("paths");
  if (paths == json.end() || !paths->is_array()) return std::nullopt;
  FilesEntry entry;
  for (const auto& p : *paths) {
    if (!p.is_string()) return std::nullopt;
    entry.paths.push_back(p.get<std::string>());
  }
  if (auto cut = json.find("cut"); cut != json.end()) {
    if (!cut->is_boolean()) return std::nullopt;
    entry.cut = cut->get<bool>();
  }
  return entry;
}

// What a pass decided for one files entry before it checks again under the lock.
struct FilesAction {
  bool remove = false;
  std::string new_content;  // for a trim
};

std::optional<FilesAction> plan_files_action(const UpkeepContext& ctx, const HistoryRecord& record) {
  auto entry = read_files_entry(record.content);
  if (!entry) return FilesAction{.remove = true};
  if (entry->paths.empty()) return std::nullopt;
  std::vector<std::string> kept;
  for (const std::string& path : entry->paths) {
    if (ctx.path_exists ? ctx.path_exists(path) : default_path_exists(path)) kept.push_back(path);
  }
  if (kept.empty()) return FilesAction{.remove = true};
  // Without the files-content writer (not wired yet) a partly vanished entry is left as it is.
  if (kept.size() == entry->paths.size() || !ctx.format_files_content) return std::nullopt;
  return FilesAction{.new_content = ctx.format_files_content(kept, entry->cut)};
}

bool protected_record(bool protect, const HistoryRecord& record) {
  return protect && (record.is_pinned == 1 || record.is_favorite == 1);
}

void announce_file_cleanup(const UpkeepContext& ctx, const FileCleanupOutcome& outcome) {
  write_log(LogLevel::Info,
            fmt::format("[file-cleanup] 已清理失效文件条目：删除 {} 条，修剪 {} 条", outcome.deleted, outcome.trimmed));
  emit_clipboard_cleaned(ctx.emit);
  if (!ctx.notify) return;
  auto shown = ctx.notify("失效文件条目已自动清理", file_cleanup_notice_body(outcome.deleted, outcome.trimmed));
  if (!shown) write_log(LogLevel::Info, fmt::format("[file-cleanup] 系统通知显示失败: {}", shown.error()));
}


// Checks the row again under the lock and applies the action; the database error, if any.
std::optional<std::string> apply_files_action(const UpkeepContext& ctx, const HistoryRecord& record,
                                              const FilesAction& action, bool protect, FileCleanupOutcome& outcome) {
  auto current = get_history_record(*ctx.db, record.id);
  if (!current) return current.error();
  // Commands may have changed the row meanwhile; such a row waits for the next pass.
  if (!*current || (*current)->content != record.content || protected_record(protect, **current)) return std::nullopt;
  if (action.remove) {
    auto removed = delete_history_record(*ctx.db, record.id);
    if (!removed) return removed.error();
    if (*removed) ++outcome.deleted;
    return std::nullopt;
  }
  std::string preview = ctx.files_preview_text ? ctx.files_preview_text(action.new_content) : std::string();
  auto changed = update_files_record(*ctx.db, record.id, action.new_content, preview);
  if (!changed) return changed.error();
  if (*changed) ++outcome.trimmed;
  return std::nullopt;
}

}  // namespace

std::string file_cleanup_notice_body(std::int64_t deleted, std::int64_t trimmed) {
  std::string body = "文件不可访问：";
  if (deleted > 0) body += fmt::format("已清除 {} 条", deleted);
  if (deleted > 0 && trimmed > 0) body += "，";
  if (trimmed > 0) body += fmt::format("精简 {} 条", trimmed);
  return body;
}

DbResult<bool> update_files_record(Database& db, std::int64_t id, const std::string& content,
                                   const std::string& preview) {
  auto changed = db.execute("UPDATE clipboard_history SET content = ?1, content_hash = ?2, preview = ?3 WHERE id = ?4",
                            content, sha256_hex(content), preview, id);
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

// ---- resource-maintenance ----

// The log is not copied back here: "database-upkeep" does that on a connection of its own, without
// the lock. A copy with the lock held would keep a capture waiting for all of a long log.
void resource_maintenance_pass(const UpkeepContext& ctx) {
  if (ctx.db_mutex && ctx.db) {
    std::unique_lock lock(*ctx.db_mutex, std::try_to_lock);
    if (lock.owns_lock()) {
      auto done = ctx.db->execute_batch_raw("PRAGMA shrink_memory;");
      lock.unlock();
      if (!done) write_log(LogLevel::Warn, fmt::format("[resources] 数据库空闲维护失败: {}", done.error().message));
    }
  }
  prune_preview_cache(ctx.preview_cache, false);
  if (ctx.prune_log_files) ctx.prune_log_files();
}

void run_resource_maintenance(const UpkeepContext& ctx) {
  pause(ctx, seconds(60));
  while (!quitting(ctx)) {
    resource_maintenance_pass(ctx);
    pause(ctx, seconds(300));
  }
}

// ---- retention-cleanup ----

void retention_pass(const UpkeepContext& ctx) {
  std::int64_t days = ctx.retain_days ? ctx.retain_days() : 0;
  auto purged = purge_expired_history(*ctx.db_mutex, *ctx.db, days, ctx.emit, ctx.now_ms);
  if (!purged) write_log(LogLevel::Warn, fmt::format("[retention-cleanup] 过期历史清理失败: {}", purged.error()));
}

void run_retention_cleanup(const UpkeepContext& ctx) {
  pause(ctx, seconds(5));
  while (!quitting(ctx)) {
    retention_pass(ctx);
    pause(ctx, seconds(3600));
  }
}

// ---- file-cleanup ----

std::expected<FileCleanupOutcome, std::string> file_cleanup_pass(const UpkeepContext& ctx) {
  auto fail = [](std::string error) -> std::expected<FileCleanupOutcome, std::string> {
    write_log(LogLevel::Warn, fmt::format("[file-cleanup] 失效文件巡检失败: {}", error));
    return std::unexpected(std::move(error));
  };
  auto protect_now = [&] { return ctx.protect_pinned_favorite_files ? ctx.protect_pinned_favorite_files() : true; };

  bool protect = protect_now();
  DbResult<std::vector<HistoryRecord>> records;
  {
    std::lock_guard lock(*ctx.db_mutex);
    auto stmt = ctx.db->prepare_cached("SELECT * FROM clipboard_history WHERE content_type = 'files'");
    records = stmt ? collect_history_records(*stmt) : DbResult<std::vector<HistoryRecord>>(std::unexpected(stmt.error()));
  }
  if (!records) return fail(records.error());

  FileCleanupOutcome outcome;
  for (const HistoryRecord& record : *records) {
    if (protected_record(protect, record)) continue;
    // Paths stored as bytes that are not UTF-8 name no file as they are read: such a row is kept as
    // it is, neither removed nor rewritten.
    if (record.repaired_text) continue;
    // The file system is asked without the lock: paths on slow or absent drives may take a while.
    auto action = plan_files_action(ctx, record);
    if (!action) continue;
    bool protect_again = protect_now();
    std::optional<std::string> error;
    {
      std::lock_guard lock(*ctx.db_mutex);
      error = apply_files_action(ctx, record, *action, protect_again, outcome);
    }
    if (error) return fail(std::move(*error));
  }
  if (outcome.deleted + outcome.trimmed > 0) announce_file_cleanup(ctx, outcome);
  return outcome;
}

void run_file_cleanup(const UpkeepContext& ctx) {
  pause(ctx, seconds(3));
  while (!quitting(ctx)) {
    (void)file_cleanup_pass(ctx);
    pause(ctx, seconds(120));
  }
}

// ---- thumb-backfill ----

// The lock is held only to read one image at a time and to store its thumbnail, never while the
// image is decoded and scaled; so capture and the panel do not wait for it.
bool thumbnail_pass(const UpkeepContext& ctx, std::unordered_set<std::int64_t>& tried) {
  if (!ctx.make_thumbnail_data_url) return false;
  DbResult<std::vector<std::int64_t>> ids;
  {
    std::lock_guard lock(*ctx.db_mutex);
    auto stmt = ctx.db->prepare_cached(
        "SELECT id FROM clipboard_history\n"
        "WHERE content_type = 'image' AND (thumb IS NULL OR thumb = '') AND content LIKE 'data:image/%'\n"
        "ORDER BY created_at DESC LIMIT 200");
    ids = stmt ? collect_rows(*stmt, [](const Statement& row) { return row_get_i64(row, 0); })
               : DbResult<std::vector<std::int64_t>>(std::unexpected(stmt.error()));
  }
  if (!ids) {
    write_log(LogLevel::Warn, fmt::format("[thumb-backfill] 缩略图回填失败: {}", ids.error()));
    return false;
  }
  std::vector<std::int64_t> batch;
  for (std::int64_t id : *ids) {
    if (batch.size() == 20) break;
    if (!tried.contains(id)) batch.push_back(id);
  }
  for (std::int64_t id : batch) {
    tried.insert(id);
    std::optional<std::string> content;
    {
      std::lock_guard lock(*ctx.db_mutex);
      auto stmt = ctx.db->prepare_cached("SELECT content FROM clipboard_history WHERE id = ?1 AND content_type = 'image'");
      if (stmt && stmt->bind(1, id) && stmt->step().value_or(false)) content = row_get_text(*stmt, 0).value_or("");
      if (stmt) stmt->reset();
    }
    if (!content) continue;  // deleted meanwhile
    // An image that gives no thumbnail stays without one; being in `tried`, it is not retried.
    if (auto thumb = ctx.make_thumbnail_data_url(*content)) {
      std::lock_guard lock(*ctx.db_mutex);
      (void)ctx.db->execute(
          "UPDATE clipboard_history SET thumb = ?1 WHERE id = ?2 AND content_type = 'image' AND (thumb IS NULL OR thumb = '')",
          *thumb, id);
    }
  }
  return !batch.empty();
}

void run_thumb_backfill(const UpkeepContext& ctx) {
  const auto started = steady_now(ctx);
  std::unordered_set<std::int64_t> tried;
  while (!quitting(ctx) && steady_now(ctx) - started < seconds(10)) {
    if (!thumbnail_pass(ctx, tried)) return;
    pause(ctx, milliseconds(100));
  }
}

// ---- database-upkeep ----

namespace {

// The upkeep's own connection waits for others' locks as long as a set-up does: no user waits for it.
constexpr int kUpkeepBusyWaitMs = 5000;

// While it lives, the upkeep's connection does not wait for another program's lock on the file.
class NoBusyWait {
 public:
  explicit NoBusyWait(Database& db) : db_(db) { sqlite3_busy_timeout(db_.handle(), 0); }
  ~NoBusyWait() { sqlite3_busy_timeout(db_.handle(), kUpkeepBusyWaitMs); }
  NoBusyWait(const NoBusyWait&) = delete;
  NoBusyWait& operator=(const NoBusyWait&) = delete;

 private:
  Database& db_;
};

// Its reads are of rows just written (in the system's file cache) and its writes append: a small
// page cache of its own serves them.
DbResult<void> prepare_upkeep_connection(Database& db) {
  if (sqlite3_busy_timeout(db.handle(), kUpkeepBusyWaitMs) != SQLITE_OK)
    return std::unexpected(format_db_error(db.last_error()));
  if (auto done = no_copy_back_after_commits(db); !done) return done;
  if (auto done = register_search_grams(db); !done) return done;
  if (auto done = db.execute_batch("PRAGMA main.cache_size = -1024;"); !done) return done;
  // Without the index's file the connection still copies the log back; the index work makes it anew.
  if (auto attached = attach_search_grams(db); !attached) {
    write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索索引维护失败: {}", attached.error()));
    return {};
  }
  return db.execute_batch("PRAGMA grams.cache_size = -1024;");
}

// Index work after a failure waits this long, doubling up to the longest.
constexpr std::chrono::seconds kFirstRetry(1);
constexpr std::chrono::seconds kLongestRetry(60);

std::chrono::steady_clock::time_point next_try(std::chrono::steady_clock::time_point now, int failures) {
  const auto wait = kFirstRetry * (1 << std::min(failures - 1, 6));
  return now + std::min<std::chrono::steady_clock::duration>(wait, kLongestRetry);
}

// Log frames past which a checkpoint that cannot catch up without the lock takes it: captures faster
// than the copy would otherwise keep the log growing.
constexpr int kForcedCheckpointFrames = 128000;
// Commits that did not wait for the disk are made durable by a sync at most this long after.
constexpr milliseconds kDurableWithin(500);
// Pruning the queue waits for this pause in other commits (captures).
constexpr milliseconds kPruneAfterQuiet(50);
// Searches paused this long end the user's searching: their page cache goes back to the system.
constexpr milliseconds kSearchCacheKept(10'000);
// The pause in commits after which the log is copied back, and the frames past which it is copied
// back even while commits go on (16 MiB of 4 KiB pages, the size the log is cut back to: a few hundred
// copies without a pause). The upkeep's own write starts the log over then, so no capture syncs the
// new log's header; one capture may wait for the rest of the copy, a few pages, with the lock held.
constexpr milliseconds kQuietBeforeCopyBack(1000);
constexpr int kCopyBackFrames = 4000;
// The size the log file is cut back to once commits pause, and the most one cut takes off: cutting
// a file short frees its blocks while the log's write lock is held (a third of a second for 240 MB
// on a busy disk), and a capture that comes meanwhile waits for one cut only.
constexpr std::uintmax_t kLogKeptBytes = 16u << 20;
constexpr std::uintmax_t kLogCutBytes = 8u << 20;
// The index's log is copied back once it holds this many frames not yet copied (SQLite's own measure).
constexpr std::uint32_t kIndexLogFrames = 1000;
// A cut of a log's file that a reader or a commit cut short is tried again this often while quiet.
constexpr std::chrono::seconds kCutRetry(2);
// Among commits, a log's file left long goes on being cut, a step each time the log starts over,
// for up to this long a round (the lock let go between steps): a 1 GB file is back within seconds.
constexpr milliseconds kCutAmongCommits(200);
// Unlocked checkpoint passes tried before a busy log counts as not caught up: each pass after the
// first only copies what came during the one before, so it soon catches up.
constexpr int kCheckpointPasses = 3;

}  // namespace

DatabaseUpkeep::DatabaseUpkeep(const UpkeepContext& ctx) : ctx_(ctx) {
  {
    std::lock_guard lock(*ctx.db_mutex);
    watch_ = ctx.db->watch_commits();
    if (const char* name = sqlite3_db_filename(ctx.db->handle(), "main")) file_ = name;
  }
  {
    // A write the program makes looks at the log first: one behind a cut would be dropped.
    std::lock_guard lock(*ctx.db_mutex);
    ctx.db->guard_writes();
  }
  guard_ = std::make_unique<LogGuard>(
      LogGuardPlaces{ctx.db_mutex, ctx.db, ctx.search_mutex, ctx.search_db, ctx.notify,
                     [this] { return steady_now(ctx_); }},
      file_, watch_);
  failed_reads_seen_ = failed_read_count();
  open_own_connection();
}

// A connection of its own copies the log back without the lock: captures go on meanwhile.
void DatabaseUpkeep::open_own_connection() {
  auto checkpointer = Database::open(file_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (checkpointer) {
    // It also writes the search index's file, which captures never wait for.
    auto attached = prepare_upkeep_connection(*checkpointer);
    if (attached) {
      checkpointer_ = std::make_unique<Database>(std::move(*checkpointer));
    } else {
      write_log(LogLevel::Warn, fmt::format("[database] 日志检查点连接打开失败: {}", attached.error()));
    }
  } else {
    write_log(LogLevel::Warn, fmt::format("[database] 日志检查点连接打开失败: {}", checkpointer.error().message));
  }
  if (checkpointer_) take_over_log_size();
}

DatabaseUpkeep::~DatabaseUpkeep() = default;

// One step of index work on the connection of its own: read in one snapshot, bodies and grams made,
// written to the index's file. The history's file is only read, so captures never wait for it. The
// index's file does not wait for the disk either: it holds derived data, and a step lost to a power
// cut is done again (an index that reaches past the file it indexes is made again).
DbResult<bool> DatabaseUpkeep::index_step() {
  if (!checkpointer_) {
    std::lock_guard lock(*ctx_.db_mutex);
    return search_grams_step(*ctx_.db);
  }
  return search_grams_step(*checkpointer_);
}

// Queue entries the index has taken in are deleted from the history's file once captures have
// paused, a few at a time, on the connection of its own: the first write after a copy of the log
// starts the log over and waits for the disk, and a search waiting for the lock must not pay for it.
void DatabaseUpkeep::prune_queue(bool others_busy) {
  if (others_busy) return;
  // A search that has read the index's state but not yet the history may still need any entry the
  // index has taken in since: the pruning waits for the next round. A search that starts later
  // reads a state at least as far as the one the pruning goes by.
  if (ctx_.searches_running && ctx_.searches_running->load() > 0) return;
  std::unique_lock<std::mutex> lock;
  if (!checkpointer_) lock = std::unique_lock(*ctx_.db_mutex);
  Database& db = checkpointer_ ? *checkpointer_ : *ctx_.db;
  RelaxedSync relaxed(db);
  auto more = prune_search_grams_queue(db);
  if (!more) write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索索引维护失败: {}", more.error()));
  prune_pending_ = more && *more;
}

// A step of index work takes a core and the disk for a few milliseconds: it waits while a search
// runs (bounded, so a stream of searches cannot hold the index back for long). A long catch-up or
// merge can outlast the time the search cache is kept after searches: it is given back between steps.
void DatabaseUpkeep::between_index_steps() {
  if (ctx_.searches_running) {
    for (int i = 0; i < 200 && ctx_.searches_running->load(std::memory_order_relaxed) > 0; ++i)
      std::this_thread::sleep_for(milliseconds(1));
  }
  release_search_cache();
  // A catch-up or merge writes the index's log step after step: copied back as it goes, the log
  // starts over and its file stays near the frames of one copy-back.
  copy_back_index_log();
}

// The merge runs to its end, a step at a time, with no index write in between: a new segment would
// start it over. Rows captured meanwhile are indexed after it (about a second at the 10,000-entry
// limit); searches stay exact meanwhile, testing those rows directly.
void DatabaseUpkeep::merge_index(std::chrono::steady_clock::time_point started) {
  const auto on_index_connection = [&](auto&& run) {
    std::unique_lock<std::mutex> lock;
    if (!checkpointer_) lock = std::unique_lock(*ctx_.db_mutex);
    return run(checkpointer_ ? *checkpointer_ : *ctx_.db);
  };
  auto due = on_index_connection([](Database& db) { return search_grams_merge_due(db); });
  if (!due) write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索索引维护失败: {}", due.error()));
  for (bool more = due && *due; more && !quitting(ctx_) && !write_refused();) {
    between_index_steps();
    auto merged = on_index_connection([](Database& db) { return search_grams_merge_step(db); });
    if (!merged) {
      write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索索引维护失败: {}", merged.error()));
      return;
    }
    more = *merged;
    if (steady_now(ctx_) - started >= kDurableWithin) make_durable();
  }
}

namespace {
// Whether an open connection is without the index's file; not known while another holds it.
bool lacks_index(std::mutex* mutex, Database* db) {
  if (!mutex || !db) return false;
  std::unique_lock lock(*mutex, std::try_to_lock);
  return lock.owns_lock() && db->is_open() && !search_grams_attached(*db);
}
}  // namespace

bool DatabaseUpkeep::damage_reported() {
  return ctx_.search_index_damaged && ctx_.search_index_damaged->exchange(false);
}

void DatabaseUpkeep::back_off() {
  ++failures_;
  retry_at_ = next_try(steady_now(ctx_), failures_);
}

bool DatabaseUpkeep::remake_index() {
  write_log(LogLevel::Warn, "[search-grams] 搜索索引文件损坏或不可读，正在重建");
  // Every connection lets go of the file first: one still holding it would go on with the old file
  // (or, on Windows, keep it from being removed).
  const auto let_go = [](std::mutex* mutex, Database* db) {
    if (!mutex || !db) return true;
    std::lock_guard lock(*mutex);
    return !db->is_open() || detach_search_grams(*db).has_value();
  };
  const auto take_up = [](std::mutex* mutex, Database* db) {
    if (!mutex || !db) return true;
    std::lock_guard lock(*mutex);
    if (!db->is_open()) return true;
    auto attached = attach_search_grams(*db);
    if (!attached) write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索索引维护失败: {}", attached.error()));
    return attached.has_value();
  };
  bool let_go_all = let_go(ctx_.search_mutex, ctx_.search_db) && let_go(ctx_.db_mutex, ctx_.db);
  if (checkpointer_) let_go_all = let_go_all && detach_search_grams(*checkpointer_).has_value();
  if (!let_go_all || !renew_search_grams_file(file_)) {
    write_log(LogLevel::Warn, "[search-grams] 搜索索引文件无法移除，稍后重试");
    return false;
  }
  // The upkeep's own connection makes the file; the others then find it made.
  bool made = true;
  if (checkpointer_) {
    auto attached = attach_search_grams(*checkpointer_);
    if (!attached) write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索索引维护失败: {}", attached.error()));
    made = attached.has_value();
  }
  made = take_up(ctx_.db_mutex, ctx_.db) && made;
  return take_up(ctx_.search_mutex, ctx_.search_db) && made;
}

// Keys of an older version made again, a batch at a time for up to 100 ms a round: each batch
// holds the lock only to read its rows and to write their keys.
void DatabaseUpkeep::rekey_work() {
  const auto started = steady_now(ctx_);
  while (rekey_pending_ && !quitting(ctx_) && steady_now(ctx_) - started < milliseconds(100)) {
    auto step = rekey_search_step(*ctx_.db, *ctx_.db_mutex);
    if (!step) write_log(LogLevel::Warn, fmt::format("[search-index] 搜索键重建失败: {}", step.error()));
    rekey_pending_ = step && *step;
  }
}

void DatabaseUpkeep::index_work() {
  const auto started = steady_now(ctx_);
  // A search that met a damaged or unreadable index let go of its file and answered without it (or
  // the search connection could not open the file): it is made anew.
  if (lacks_index(ctx_.search_mutex, ctx_.search_db) || lacks_index(ctx_.db_mutex, ctx_.db) || damage_reported())
    remake_pending_ = true;
  if (retry_at_ && started < *retry_at_) return;
  if (remake_pending_) {
    if (!remake_index()) {
      back_off();
      return;
    }
    remake_pending_ = false;
  }
  const auto commits_now = [&] {
    std::lock_guard lock(watch_->mutex);
    return watch_->commits;
  };
  // The program's connection commits captures and commands: the upkeep's own writes go through the
  // connection of its own (but for want of one).
  const auto note_others = [&] {
    const std::uint64_t now = commits_now();
    if (now != commits_after_step_) others_committed_at_ = steady_now(ctx_);
    commits_after_step_ = now;
  };
  bool wrote = false;
  for (bool more = true; more && !quitting(ctx_) && !write_refused();) {
    note_others();
    between_index_steps();
    auto step = index_step();
    if (!step) {
      write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索索引维护失败: {}", step.error()));
      // The index stays as far as it reached, and searches stay exact: its state claims nothing it
      // has not taken in. The step is tried again later; failing again, the file is made anew.
      back_off();
      if (failures_ >= 2) remake_pending_ = true;
      return;
    }
    failures_ = 0;
    retry_at_.reset();
    more = *step;
    wrote = wrote || more;
    prune_pending_ = prune_pending_ || more;
    // The round makes commits durable after its index work; a long catch-up does not hold that back.
    if (steady_now(ctx_) - started >= kDurableWithin) make_durable();
  }
  // A merge left unfinished by the last run is taken up at the first round.
  if ((wrote || first_round_) && !quitting(ctx_)) merge_index(started);
  note_others();
  if (prune_pending_) {
    prune_queue(others_committed_at_ && steady_now(ctx_) - *others_committed_at_ < kPruneAfterQuiet);
    commits_after_step_ = commits_now();
  }
}

// One PASSIVE checkpoint: whether it caught up with the log. It syncs the log before it copies it
// back and syncs the file after, so every commit counted before it is then on disk.
bool DatabaseUpkeep::checkpoint(Database& by) {
  if (guard_->reopen_due() || !log_sound(by, "main", LogCheckDepth::Uncopied)) return false;
  return copy_log_back(by, "main", "PASSIVE").value_or(false);
}

namespace {
// Syncs a file through a connection's handle of it (SQLITE_FCNTL_FILE_POINTER for the database
// file, SQLITE_FCNTL_JOURNAL_POINTER for its log): false when the connection has not opened it yet.
bool sync_file_of(Database& db, int which) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db.handle(), "main", which, &file) != SQLITE_OK || !file || !file->pMethods) return false;
  return file->pMethods->xSync(file, SQLITE_SYNC_NORMAL) == SQLITE_OK;
}
// Every commit written to the log so far is then on disk.
bool sync_log_of(Database& db) { return sync_file_of(db, SQLITE_FCNTL_JOURNAL_POINTER); }
}  // namespace

// SQLite syncs the log's header whenever the log starts over, so the frames after it count once
// they are synced.
bool DatabaseUpkeep::sync_log() { return checkpointer_ && sync_log_of(*checkpointer_); }

// The first commit after the log starts over cuts the file back to its connection's limit, while it
// holds the log's write lock: for a long log, hundreds of milliseconds on a busy disk. Captures
// restart the log during a burst of copies, so the program's connection cuts nothing; this thread
// cuts the log back once commits pause, a step at a time. And a connection's first sync of the log
// also syncs its folder (SQLite on Unix-like systems): that of the program's connection is done
// now, not by a capture.
void DatabaseUpkeep::take_over_log_size() {
  std::lock_guard lock(*ctx_.db_mutex);
  auto done = ctx_.db->execute_batch_raw("PRAGMA main.journal_size_limit = -1");
  if (!done) write_log(LogLevel::Warn, fmt::format("[database] 预写日志大小设置失败: {}", done.error().message));
  (void)sync_log_of(*ctx_.db);
}

// Copies the log back into the file: whether it caught up.
bool DatabaseUpkeep::copy_back(bool long_log, bool paused) {
  bool caught_up = false;
  for (int pass = 0; checkpointer_ && pass < kCheckpointPasses && !caught_up; ++pass) {
    caught_up = checkpoint(*checkpointer_);
  }
  // Behind a long log, the rest is copied while captures wait: little is left by now.
  if (!caught_up && (!checkpointer_ || long_log)) {
    std::lock_guard lock(*ctx_.db_mutex);
    caught_up = checkpoint(checkpointer_ ? *checkpointer_ : *ctx_.db);
  }
  if (!caught_up) return false;
  // Once commits have paused, the log starts over and its file is cut back.
  if (paused) {
    cut_log_back();
  } else {
    start_log_over_among_commits();
  }
  return true;
}

// The first write after a copy-back starts the log over and waits for the disk to sync its new
// header. A write of its own, on its own connection, pays for that, rather than a capture, or a
// search waiting for the lock. It writes the file's header page back as it is (SQLite skips a row
// written back unchanged, but not a header field), so it need not wait for the disk at its commit.
void DatabaseUpkeep::start_log_over() {
  if (!checkpointer_) return;
  Database& db = *checkpointer_;
  // The write reads the file's header page: from the file, once the log is copied back, or from the log.
  if (guard_->reopen_due() || !log_sound(db, "main", LogCheckDepth::Uncopied)) return;
  RelaxedSync relaxed(db);
  auto done = db.execute_batch_raw("BEGIN IMMEDIATE");
  if (done) {
    auto stmt = db.prepare_cached("PRAGMA main.user_version");
    const bool read = stmt && stmt->step().value_or(false);
    const std::int64_t version = read ? sqlite3_column_int64(stmt->handle(), 0) : 0;
    if (stmt) stmt->reset();
    done = read ? db.execute_batch_raw(fmt::format("PRAGMA main.user_version = {}; COMMIT", version))
                : std::unexpected(db.last_error());
    if (!done) (void)db.execute_batch_raw("ROLLBACK");
  }
  if (!done) write_log(LogLevel::Warn, fmt::format("[database] 预写日志重置失败: {}", done.error().message));
}

// Among captures a pass copies the log back only as far as it reached when the pass began, and
// captures add to it meanwhile: the log is never found copied back to its end, never starts over,
// and grows for as long as they go on. So the rest, what came during the last pass, is copied back
// with the lock held (captures wait for a few pages), and the log starts over at once.
// A log's file over 16 MiB (it grew behind a reader that held the copy short) is cut by that start,
// 8 MiB at a time: one cut with the lock held, so a capture waits for one step at most. Steps follow
// one another for up to 200 ms, each after a copy of what came meanwhile, the lock let go between
// them; the file still long, the next round (the next capture) goes on.
void DatabaseUpkeep::start_log_over_among_commits() {
  if (!checkpointer_) return;
  const auto log_path = path_from_utf8(sqlite3_filename_wal(sqlite3_db_filename(checkpointer_->handle(), "main")));
  const auto started = steady_now(ctx_);
  for (bool more = true; more;) {
    // What came during the last pass, and the pages it copied (a pass that captures overtook does not
    // sync the file), are synced before the lock.
    (void)sync_log();
    (void)sync_file_of(*checkpointer_, SQLITE_FCNTL_FILE_POINTER);
    std::unique_lock lock(*ctx_.db_mutex);
    // With the program's lock held, the write does not wait for another program's lock on the file.
    NoBusyWait no_wait(*checkpointer_);
    if (!checkpoint(*checkpointer_)) return;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(log_path, ec);
    const bool cut = !ec && size > kLogKeptBytes;
    const std::uintmax_t target = size > kLogKeptBytes + kLogCutBytes ? size - kLogCutBytes : kLogKeptBytes;
    if (cut) (void)checkpointer_->execute_batch_raw(fmt::format("PRAGMA main.journal_size_limit = {}", target));
    start_log_over();
    if (cut) (void)checkpointer_->execute_batch_raw("PRAGMA main.journal_size_limit = -1");
    lock.unlock();
    if (!cut) {
      cut_due_ = false;
      return;
    }
    const std::uintmax_t cut_to = std::filesystem::file_size(log_path, ec);
    cut_due_ = !ec && cut_to > kLogKeptBytes;
    // A reader of the log kept it from starting over: the next round tries again.
    more = cut_due_ && cut_to < size && steady_now(ctx_) - started < kCutAmongCommits && !quitting(ctx_);
    // What captures added since is copied back without the lock; the rest with it, at the next step.
    if (more) (void)checkpoint(*checkpointer_);
  }
}

// Starts the log over after a complete copy-back and cuts its file back to 16 MiB, at most 8 MiB a
// time: each cut is the commit of a write that starts the log over, the one before it copied back
// first. A commit of the program's connection meanwhile ends the cutting until the next pause; a
// reader of the log keeps it from starting over, and so from being cut.
void DatabaseUpkeep::cut_log_back() {
  if (!checkpointer_) return;
  const auto log_path = path_from_utf8(sqlite3_filename_wal(sqlite3_db_filename(checkpointer_->handle(), "main")));
  const auto commits_now = [&] {
    std::lock_guard lock(watch_->mutex);
    return watch_->commits;
  };
  const std::uint64_t commits = commits_now();
  const auto set_limit = [&](std::intmax_t bytes) {
    return checkpointer_->execute_batch_raw(fmt::format("PRAGMA main.journal_size_limit = {}", bytes)).has_value();
  };
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(log_path, ec);
  for (bool more = true; more;) {
    const std::uintmax_t target = size > kLogKeptBytes + kLogCutBytes ? size - kLogCutBytes : kLogKeptBytes;
    more = !ec && set_limit(static_cast<std::intmax_t>(target));
    start_log_over();
    const std::uintmax_t cut_to = std::filesystem::file_size(log_path, ec);
    more = more && !ec && cut_to > kLogKeptBytes && cut_to < size && commits_now() == commits && !quitting(ctx_) &&
           checkpoint(*checkpointer_);
    size = cut_to;
  }
  // Its other writes (the queue's pruning) may start the log over too: they cut nothing.
  (void)set_limit(-1);
  // Cut short by a reader or a commit: tried again while the program is quiet.
  cut_due_ = !ec && size > kLogKeptBytes;
}

// A cut of the log that a reader or a commit ended, tried again every few seconds once commits have
// paused, until the log's file is back to 16 MiB: nothing else would start it, as no new commit comes.
void DatabaseUpkeep::retry_cut(std::chrono::steady_clock::time_point now) {
  if (!cut_due_ || (cut_tried_at_ && now - *cut_tried_at_ < kCutRetry)) return;
  cut_tried_at_ = now;
  (void)copy_back(false, true);
}

void DatabaseUpkeep::make_durable() {
  std::uint64_t commits = 0;
  int frames = 0;
  bool durable = false;
  {
    std::lock_guard lock(watch_->mutex);
    durable = watch_->durable_commits == watch_->commits;
    commits = watch_->commits;
    frames = watch_->log_pages;
  }
  const auto now = steady_now(ctx_);
  if (commits != commits_seen_by_copy_) {
    commits_seen_by_copy_ = commits;
    last_commit_at_ = now;
  }
  // Copying the log back lets the next commit start it over, and that commit then syncs the log's
  // header: a capture would wait for the disk after all. So while commits come the log is only
  // synced, and it is copied back once they pause, or when it has grown long.
  const bool long_log = frames >= kForcedCheckpointFrames;
  // Rounds can be far apart during a long catch-up: the index steps note captures in between.
  const auto last_activity = std::max(last_commit_at_, others_committed_at_.value_or(last_commit_at_));
  const bool paused = now - last_activity >= kQuietBeforeCopyBack;
  // A log's file left long is cut at each copy-back, so while it is, every new commit brings one.
  const bool copy_now = commits != copied_commits_ && (frames >= kCopyBackFrames || paused || cut_due_);
  if (durable) {
    if (copy_now && copy_back(long_log, paused)) copied_commits_ = commits;
    if (!copy_now && paused) retry_cut(now);
    return;
  }
  if (!long_log && last_sync_ && now - *last_sync_ < kDurableWithin) return;
  last_sync_ = now;
  bool done = false;
  if (!copy_now && sync_log()) {
    done = true;
  } else if (copy_back(long_log, paused)) {
    done = true;
    copied_commits_ = commits;
  } else {
    // Busy or behind a reader: the copy is tried again at the next turn, the commits are synced now.
    done = sync_log();
  }
  if (!done) return;
  std::lock_guard watch_lock(watch_->mutex);
  watch_->durable_commits = std::max(watch_->durable_commits, commits);
}

void DatabaseUpkeep::look_at_logs(LogCheckDepth depth) {
  if (checkpointer_) return guard_->look_at_logs(*checkpointer_, depth);
  std::lock_guard lock(*ctx_.db_mutex);
  guard_->look_at_logs(*ctx_.db, depth);
}

// A write refused since the last round: the round ends its index work so that the connections open
// again first.
bool DatabaseUpkeep::write_refused() {
  std::lock_guard lock(watch_->mutex);
  return watch_->log_damaged;
}

void DatabaseUpkeep::take_damage_reports() {
  bool refused = false;
  {
    std::lock_guard lock(watch_->mutex);
    refused = std::exchange(watch_->log_damaged, false);
  }
  if (take_log_damage_report() || refused) guard_->reopen_needed();
}

// The index's log is copied back on the connection that writes it, once it has grown, and only when
// every frame the copy reads is sound. Its file is cut back to 16 MiB by the next index write after
// a whole copy-back; when none comes (the index has caught up, and a reader of the index's file held
// the copy short), a write of its own starts it over, every few seconds until the file is cut back.
void DatabaseUpkeep::copy_back_index_log() {
  std::unique_lock<std::mutex> lock;
  if (!checkpointer_) lock = std::unique_lock(*ctx_.db_mutex);
  Database& db = checkpointer_ ? *checkpointer_ : *ctx_.db;
  if (guard_->reopen_due() || !db.is_open() || !search_grams_attached(db)) return;
  const LogCheck look = check_write_ahead_log(db, "grams", LogCheckDepth::Header);
  if (look.health != LogHealth::Sound) return;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path_from_utf8(write_ahead_log_path(db.handle(), "grams")), ec);
  const auto now = steady_now(ctx_);
  const bool cut_due = !ec && size > kLogKeptBytes && (!index_cut_tried_at_ || now - *index_cut_tried_at_ >= kCutRetry);
  if (look.frames - look.copied < kIndexLogFrames && !cut_due) return;
  if (cut_due) index_cut_tried_at_ = now;
  if (!log_sound(db, "grams", LogCheckDepth::Uncopied)) return;
  auto done = copy_log_back(db, "grams", "PASSIVE");
  if (!done) write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索索引维护失败: {}", done.error()));
  if (!cut_due || !done || !*done) return;
  auto version = db.prepare_cached("PRAGMA grams.user_version");
  const bool read = version && version->step().value_or(false);
  const std::int64_t form = read ? sqlite3_column_int64(version->handle(), 0) : 0;
  if (version) version->reset();
  auto started = read ? db.execute_batch_raw(fmt::format("BEGIN; PRAGMA grams.user_version = {}; COMMIT", form))
                      : std::unexpected(db.last_error());
  if (!started) {
    (void)db.execute_batch_raw("ROLLBACK");
    write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索索引维护失败: {}", started.error().message));
  }
}

namespace {
// Whether another program holds the file's write lock (or the whole file): taken and let go at once
// on the upkeep's own connection, without waiting.
bool others_hold_writes(Database& db) {
  NoBusyWait no_wait(db);
  const bool free = db.execute_batch_raw("BEGIN IMMEDIATE").has_value();
  if (free) (void)db.execute_batch_raw("ROLLBACK");
  return !free;
}
}  // namespace

// Copies kept while the file took no writes are written as soon as it takes them again. Whether it
// does is asked on the connection of its own first, so that the program's lock is never held by a
// write that would wait for another program.
void DatabaseUpkeep::write_kept_copies() {
  if (!ctx_.copies_waiting || !ctx_.write_kept_copies || ctx_.copies_waiting() == 0) return;
  if (guard_->reopen_due() || (checkpointer_ && others_hold_writes(*checkpointer_))) return;
  ctx_.write_kept_copies();
}

bool DatabaseUpkeep::reopen_connections() {
  if (!guard_->reopen(checkpointer_)) return false;
  open_own_connection();
  return true;
}

void DatabaseUpkeep::round() {
  // A read that failed since the last round may have met a frame cut out of a log: all of each log
  // is looked at then; otherwise its header and length, which a cut changes.
  const std::uint64_t failed = failed_read_count();
  const LogCheckDepth depth = failed != failed_reads_seen_ ? LogCheckDepth::Whole : LogCheckDepth::Header;
  failed_reads_seen_ = failed;
  // A write refused since the last round was refused for a damage this look names (and finds whether
  // the log is another's, to be emptied).
  take_damage_reports();
  look_at_logs(depth);
  if (!guard_->reopen_due()) guard_->settled();
  if (guard_->reopen_due() && !reopen_connections()) return;
  write_kept_copies();
  std::uint64_t commits = 0;
  {
    std::lock_guard lock(watch_->mutex);
    commits = watch_->commits;
  }
  // The cache the start's warm-up filled is given back as after searches, once none came for a while.
  if (first_round_) searches_paused_since_ = steady_now(ctx_);
  // At the first round rows may be pending from the last run, or the index stale.
  const bool damage_told = lacks_index(ctx_.search_mutex, ctx_.search_db) || lacks_index(ctx_.db_mutex, ctx_.db) ||
                           (ctx_.search_index_damaged && ctx_.search_index_damaged->load());
  if (first_round_ || commits != seen_ || prune_pending_ || retry_at_ || remake_pending_ || damage_told) index_work();
  if (rekey_pending_) rekey_work();
  first_round_ = false;
  // Commits since (the index work's own among them) bring another round: it finds what came meanwhile.
  seen_ = commits;
  make_durable();
  copy_back_index_log();
  // The round's own reads (the index work's) may have met a frame cut out of a log; and a log found
  // damaged loses every commit made until the connections open again.
  if (failed_read_count() != failed_reads_seen_) {
    failed_reads_seen_ = failed_read_count();
    look_at_logs(LogCheckDepth::Whole);
  }
  take_damage_reports();
  if (guard_->reopen_due() && !reopen_connections()) return;
  release_search_cache();
}

void DatabaseUpkeep::release_search_cache() {
  if (!ctx_.searches_done || !ctx_.search_mutex || !ctx_.search_db) return;
  const std::uint64_t done = ctx_.searches_done->load(std::memory_order_relaxed);
  const auto now = steady_now(ctx_);
  if (done != searches_seen_) {
    searches_seen_ = done;
    searches_paused_since_ = now;
    return;
  }
  if (!searches_paused_since_ || now - *searches_paused_since_ < kSearchCacheKept) return;
  if (ctx_.searches_running && ctx_.searches_running->load(std::memory_order_relaxed) > 0) return;
  std::unique_lock lock(*ctx_.search_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  give_back_search_cache(*ctx_.search_db);
  lock.unlock();
  platform::release_free_heap();
  searches_paused_since_.reset();
}

void DatabaseUpkeep::wait() {
  auto timeout = kDurableWithin;
  std::unique_lock lock(watch_->mutex);
  if (watch_->durable_commits != watch_->commits && last_sync_) {
    auto left = std::chrono::duration_cast<milliseconds>(*last_sync_ + kDurableWithin - steady_now(ctx_));
    timeout = std::clamp(left + milliseconds(1), milliseconds(1), kDurableWithin);
  }
  if (prune_pending_ || rekey_pending_) timeout = std::min(timeout, kPruneAfterQuiet);
  watch_->committed.wait_for(lock, timeout, [&] { return watch_->commits != seen_ || watch_->log_damaged; });
}

void run_database_upkeep(const UpkeepContext& ctx) {
  DatabaseUpkeep upkeep(ctx);
  while (!quitting(ctx)) {
    upkeep.round();
    upkeep.wait();
  }
}

}  // namespace vexlo
