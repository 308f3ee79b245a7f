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
// comes before the plain rows: the plain rows keep the places the others leave. Counting those few
// and walking the plain rows by age (the favorites index orders them) reads indexes only, no row
// that stays: the flags lie after the content in a row, so reading one means reading a long text's
// overflow pages. The "+" keeps the favorites' count on the index that holds both flags.
const std::string_view kTrimHistoryStatement =
    "DELETE FROM clipboard_history WHERE id IN (\n"
    "SELECT id FROM clipboard_history WHERE is_pinned = 0 AND is_favorite = 0\n"
    "ORDER BY created_at DESC, id DESC LIMIT -1 OFFSET max(0, ?1\n"
    "- (SELECT COUNT(*) FROM clipboard_history WHERE is_pinned > 0)\n"
    "- (SELECT COUNT(*) FROM clipboard_history WHERE is_favorite > 0 AND +is_pinned = 0))\n"
    ") RETURNING id";

DbResult<std::vector<std::int64_t>> trim_history_to_max(Database& db, std::int64_t max_items) {
  std::int64_t limit = max_items < 1 ? 1 : max_items;
  auto stmt = db.prepare_cached(kTrimHistoryStatement);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, limit); !bound) return std::unexpected(bound.error());
  return collect_rows(*stmt, [](const Statement& row) { return row_get_i64(row, 0); });
}

}  // namespace vexlo
