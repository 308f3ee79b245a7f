/*
 * Frees disk space and empties the user's data on behalf of the diagnostics commands.
 * compact_storage chains the log cleanup, the preview prune and the database compaction, and adds
 * up what each one freed. clear_all_data first empties the tables in one transaction and then runs
 * the same compaction, so the space of the deleted rows can be given back. Freed bytes come from
 * sizes measured before and after, with growth counted as zero.
 */
#include "diagnostics/storage_cleanup.hpp"

#include "core/log.hpp"
#include "core/settings_snapshot.hpp"
#include "core/state.hpp"
#include "clipboard/drag_paste.hpp"
#include "desktop/panel.hpp"
#include "diagnostics/data_usage.hpp"
#include "platform/process.hpp"
#include "storage/preview_cache.hpp"
#include "storage/search_grams.hpp"
#include "storage/wal_check.hpp"
#include "util/path_text.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// The result holds pointers and a reference into state, so it must not outlive it.
PreviewCacheAccess preview_cache_of(AppState& state) {
  PreviewCacheAccess cache;
  cache.dir = state.data_dir / kPreviewCacheFolder;
  cache.cache_lock = &state.preview_cache_lock;
  cache.preview_state_lock = &state.preview_state.raw_mutex();
  // Called by the prune with the preview_state mutex held.
  cache.is_registered = [&state](const std::string& lowered) {
    return state.preview_state.unsafe_value().registered_paths.contains(lowered);
  };
  return cache;
}

// Each step returns its error at once. Below the threshold the function ends successfully after
// the first checkpoint, without the full rewrite that VACUUM performs.
std::expected<void, std::string> checkpoint_and_vacuum(Database& db) {
  // A log another program cut short is not copied back, nor compacted: the upkeep opens the file again.
  if (auto done = checkpoint_checked(db, "TRUNCATE"); !done) return done;
  auto pages = query_single_i64(db, "PRAGMA page_count");
  if (!pages) return std::unexpected(pages.error());
  auto free_pages = query_single_i64(db, "PRAGMA freelist_count");
  if (!free_pages) return std::unexpected(free_pages.error());
  if (!should_vacuum(*pages, *free_pages)) return {};
  if (auto done = db.execute_batch("VACUUM"); !done) return done;
  // In WAL mode VACUUM writes the compacted pages to the log; only a checkpoint shrinks the file.
  return checkpoint_checked(db, "TRUNCATE");
}

}  // namespace

// Testing the page count first also avoids a division by zero. With 1000 pages, 100 free ones are
// enough and 99 are not.
bool should_vacuum(std::int64_t page_count, std::int64_t free_pages) {
  return page_count <= 0 || static_cast<double>(free_pages) / static_cast<double>(page_count) >= 0.1;
}

std::uint64_t log_dir_size() {
  fs::path dir = log_dir();
  return dir.empty() ? 0 : folder_files_size(dir);
}

// Comparing folder sizes leaves out files that could not be deleted; log lines written meanwhile
// lower the result.
std::uint64_t clear_log_dir_files(bool keep_today) {
  fs::path dir = log_dir();
  if (dir.empty()) return 0;
  std::uint64_t before = log_dir_size();
  std::string keep = keep_today ? "app-" + today_date_string() + ".log" : std::string();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = path_to_utf8(it->path().filename());
    if (!name.starts_with("app-") || (keep_today && name == keep)) continue;
    // Kept apart from ec, which the loop condition tests: one file that cannot be removed must not
    // end the walk.
    std::error_code remove_ec;
    fs::remove(it->path(), remove_ec);
  }
  std::uint64_t after = log_dir_size();
  return before > after ? before - after : 0;
}

// A failed database step is logged and the other savings are still returned. The database lock is
// held for the whole compaction, so other users of state.db wait for it.
std::uint64_t compact_storage(AppState& state) {
  std::uint64_t freed_logs = clear_log_dir_files(true);
  std::uint64_t freed_previews = prune_preview_cache(preview_cache_of(state), true);
  std::uint64_t before = file_size_or_zero(state.db_path);
  {
    auto db = state.db.lock();
    if (auto done = checkpoint_and_vacuum(*db); !done) write_log(LogLevel::Error, "数据库压缩失败: " + done.error());
  }
  std::uint64_t after = file_size_or_zero(state.db_path);
  return freed_logs + freed_previews + (before > after ? before - after : 0);
}

bool shell_open_path(const std::string& target) { return platform::shell_execute("open", target, ""); }

// The second batch runs only if restarting the gram index succeeded. A failure in either one ends
// the transaction before the error is returned, so a partial wipe is not committed.
std::expected<void, std::string> delete_all_user_rows(AppState& state) {
  auto db = state.db.lock();
  auto tx = begin_transaction(*db);
  if (!tx) return std::unexpected(format_db_error(tx.error()));
  // The gram index starts over rather than queueing every removed row.
  auto deleted = restart_search_grams(*db, "DELETE FROM clipboard_history;");
  if (deleted) deleted = db->execute_batch(
      "DELETE FROM snippets;\n"
      "DELETE FROM snippet_groups;\n"
      "DELETE FROM notes;\n"
      "DELETE FROM note_folders;\n"
      "DELETE FROM note_images;\n"
      "DELETE FROM favorite_groups;\n"
      "DELETE FROM password_entries;");
  if (!deleted) {
    finish_transaction(*tx);
    return std::unexpected(deleted.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(format_db_error(committed.error()));
  return {};
}

namespace diagnostics_commands {

CommandResult cleanup_cache(const CommandContext& context, const CommandArgs&) {
  return OrderedJson{{"freedBytes", compact_storage(*context.app.state<AppState>())}};
}

// Takes today's log as well, unlike cleanup_cache, which keeps it.
CommandResult clear_log_files(const CommandContext&, const CommandArgs&) {
  return OrderedJson{{"freedBytes", clear_log_dir_files(false)}};
}

CommandResult open_logs_dir(const CommandContext& context, const CommandArgs&) {
  auto state = context.app.state<AppState>();
  std::error_code ec;
  // Created first because the shell cannot open a folder that does not exist yet.
  fs::create_directories(state->logs_dir, ec);
  if (ec) return std::unexpected(ec.message());
  if (!shell_open_path(path_to_valid_utf8(state->logs_dir))) return std::unexpected(std::string("无法打开日志目录"));
  return true;
}

CommandResult open_data_dir(const CommandContext& context, const CommandArgs&) {
  auto state = context.app.state<AppState>();
  if (!shell_open_path(path_to_valid_utf8(state->data_dir))) return std::unexpected(std::string("无法打开数据目录"));
  return true;
}

CommandResult clear_all_data(const CommandContext& context, const CommandArgs&) {
  auto state = context.app.state<AppState>();
  // Comes first so that a failed wipe leaves the paste session, the preview window and the note
  // media as they were.
  if (auto wiped = delete_all_user_rows(*state); !wiped) return std::unexpected(wiped.error());
  drop_drag_paste_session(*state);
  close_preview_window(context.app);
  std::error_code ec;
  // The rows are already gone here, so an error while removing the media does not turn the command
  // into a failure.
  fs::remove_all(state->data_dir / "notes-media", ec);
  (void)compact_storage(*state);
  // Sent last, so that listeners reading the data again find the emptied tables.
  emit_signal_event(context.app, "all-data-cleared");
  return nullptr;
}

}  // namespace diagnostics_commands
}  // namespace vexlo
