/*
 * Turns a slot number into a history row and pastes it, reporting failures itself because it
 * returns nothing. The row is read under the database lock and pasted after its release. Database
 * and paste errors meet in one outcome, so both reach the same log line and notification.
 */
#include "clipboard/quick_paste.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/state.hpp"
#include "clipboard/paste.hpp"
#include "storage/rows.hpp"

namespace vexlo {
namespace {

// The id breaks ties between rows with equal created_at, so a slot keeps naming the same row while
// the table is unchanged.
constexpr const char* kUnpinnedSlotSql =
    "SELECT * FROM clipboard_history WHERE 1=1 AND is_pinned = 0"
    " ORDER BY is_pinned DESC, created_at DESC, id DESC LIMIT 1 OFFSET ?1";
constexpr const char* kPinnedSlotSql =
    "SELECT * FROM clipboard_history WHERE 1=1 AND is_pinned = 1"
    " ORDER BY is_pinned DESC, created_at DESC, id DESC LIMIT 1 OFFSET ?1";

DbResult<std::optional<HistoryRecord>> read_slot(Database& db, std::int64_t index, bool pinned) {
  auto stmt = db.prepare_cached(pinned ? kPinnedSlotSql : kUnpinnedSlotSql);
  if (!stmt) return std::unexpected(stmt.error());
  // Slots count from 1 and OFFSET from 0: index 3 binds 2, skipping two rows.
  if (auto bound = stmt->bind(1, index - 1); !bound) return std::unexpected(bound.error());
  return query_history_record(*stmt);
}

}  // namespace

void run_quick_paste(const fw::AppHandle& app, std::int64_t index, bool pinned) {
  // SQLite treats a negative OFFSET as 0, so without this index 0 would paste the first row.
  if (index <= 0) return;
  auto state = app.state<AppState>();
  DbResult<std::optional<HistoryRecord>> row;
  {
    // Held for this block only: preparing an entry takes the same lock.
    auto db = state->db.lock();
    row = read_slot(*db, index, pinned);
  }
  std::expected<void, std::string> outcome;
  if (!row) {
    outcome = std::unexpected(row.error());
  } else if (!*row) {
    return;
  } else {
    const HistoryRecord& entry = **row;
    outcome = paste_content_to_target(app, entry.content, entry.content_type, entry.id, false);
  }
  if (outcome) return;
  std::string label = pinned ? fmt::format("置顶第 {} 条", index) : fmt::format("第 {} 条", index);
  write_log(LogLevel::Error, fmt::format("[quick-paste] {}快速粘贴失败: {}", label, outcome.error()));
  (void)app.notifications().show("快速粘贴失败", fmt::format("{}：{}", label, outcome.error()));
}

}  // namespace vexlo
