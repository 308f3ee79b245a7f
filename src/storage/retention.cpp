#include "storage/retention.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "storage/rows.hpp"

namespace vexlo {

namespace {
constexpr std::int64_t kDayMs = 86'400'000;
}

void emit_clipboard_cleaned(const EventEmitter& emit) {
  if (!emit) return;
  try {
    emit("clipboard-cleaned", nullptr);
  } catch (...) {
    // The UI reloads on its next event anyway.
  }
}

std::expected<std::int64_t, std::string> purge_expired_history(std::mutex& db_mutex, Database& db,
                                                               std::int64_t retain_days, const EventEmitter& emit,
                                                               const std::function<std::int64_t()>& now_ms) {
  if (retain_days < 1) return 0;
  std::int64_t deleted = 0;
  {
    std::lock_guard lock(db_mutex);
    std::int64_t now = now_ms ? now_ms() : now_unix_ms();
    std::int64_t cutoff = now - retain_days * kDayMs;
    auto done = db.execute(
        "DELETE FROM clipboard_history WHERE is_pinned = 0 AND is_favorite = 0 AND created_at < ?1", cutoff);
    if (!done) return std::unexpected(done.error());
    deleted = *done;
  }
  if (deleted > 0) {
    write_log(LogLevel::Info,
              fmt::format("[retention-cleanup] 已清理过期历史条目 {} 条（保留 {} 天，置顶/收藏豁免）", deleted, retain_days));
    emit_clipboard_cleaned(emit);
  }
  return deleted;
}

// In the order pinned, favorite, newest, highest id, every pinned row and every unpinned favorite
// comes before the plain rows, and rows with other flag values (negative, NULL) come after them: the
// plain rows keep the places the first leave, and those past the limit are the oldest plain rows.
// So the trim counts the few rows that are not plain (ranges of the flag indexes; the whole table's
// count reads an index, not the rows) and takes that many plain rows from the old end of the
// favorites index, which orders them by age. It reads only the index entries of the rows it
// deletes, never a row that stays, whose flags lie after the content, behind a long text's overflow
// pages. The "+" keeps the favorites' counts on the index that holds both flags.
const std::string_view kTrimHistoryStatement =
    "WITH flagged(first, last) AS (SELECT\n"
    "  (SELECT COUNT(*) FROM clipboard_history WHERE is_pinned > 0)\n"
    "  + (SELECT COUNT(*) FROM clipboard_history WHERE is_favorite > 0 AND +is_pinned = 0),\n"
    "  (SELECT COUNT(*) FROM clipboard_history WHERE is_pinned < 0 OR is_pinned IS NULL)\n"
    "  + (SELECT COUNT(*) FROM clipboard_history WHERE (is_favorite < 0 OR is_favorite IS NULL) AND +is_pinned = 0))\n"
    "DELETE FROM clipboard_history WHERE id IN (\n"
    "SELECT id FROM clipboard_history WHERE is_pinned = 0 AND is_favorite = 0\n"
    "ORDER BY created_at ASC, id ASC LIMIT (SELECT max(0, (SELECT COUNT(*) FROM clipboard_history)\n"
    "- first - last - max(0, ?1 - first)) FROM flagged)\n"
    ") RETURNING id";

DbResult<std::vector<std::int64_t>> trim_history_to_max(Database& db, std::int64_t max_items) {
  std::int64_t limit = max_items < 1 ? 1 : max_items;
  auto stmt = db.prepare_cached(kTrimHistoryStatement);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, limit); !bound) return std::unexpected(bound.error());
  return collect_rows(*stmt, [](const Statement& row) { return row_get_i64(row, 0); });
}

}  // namespace vexlo
