/*
 * Keeps a snapshot of the history's listing order on a connection and uses it to arrange a set of
 * ids without reading their rows. The listing turns each id's position into an (id, place) pair
 * and stores the pairs beside two change counters. The lookup compares both counters with their
 * current values, then finds each id by binary search and sorts the hits by place.
 */
#include "storage/history_order.hpp"

#include <algorithm>

namespace vexlo {

DbResult<std::int64_t> history_data_version(Database& db) {
  auto stmt = db.prepare_cached("PRAGMA main.data_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto read = stmt->step();
  // The column has to be read before the reset, which ends the current row; a failed step leaves 0
  // here and is reported after the reset.
  const std::int64_t version = read && *read ? sqlite3_column_int64(stmt->handle(), 0) : 0;
  stmt->reset();
  if (!read) return std::unexpected(read.error());
  return version;
}

DbResult<std::vector<std::int64_t>> list_and_note_history_order(Database& db) {
  // One read transaction: the version noted is the one the listing saw.
  auto begun = begin_transaction(db);
  if (!begun) return std::unexpected(format_db_error(begun.error()));
  auto ids =
      db.prepare_cached("SELECT id FROM clipboard_history ORDER BY is_pinned DESC, created_at DESC, id DESC");
  if (!ids) return std::unexpected(ids.error());
  std::vector<std::int64_t> listed;
  while (true) {
    auto more = ids->step();
    if (!more) {
      ids->reset();
      return std::unexpected(more.error());
    }
    if (!*more) break;
    listed.push_back(sqlite3_column_int64(ids->handle(), 0));
  }
  ids->reset();
  auto version = history_data_version(db);
  if (!version) return std::unexpected(version.error());
  auto order = std::make_shared<HistoryOrder>();
  order->data_version = *version;
  // data_version stays the same for commits made by this very connection, so its own changes need
  // a counter of their own.
  order->own_changes = sqlite3_total_changes64(db.handle());
  order->by_id.reserve(listed.size());
  for (std::size_t place = 0; place < listed.size(); ++place)
    order->by_id.emplace_back(listed[place], static_cast<std::int32_t>(place));
  // Sorted by id for the binary search: a listing of 7, 3, 9 becomes (3,1), (7,0), (9,2).
  std::sort(order->by_id.begin(), order->by_id.end());
  begun->finish();
  db.note_history_order(std::move(order));
  return listed;
}

DbResult<std::optional<std::vector<std::int64_t>>> in_noted_history_order(Database& db,
                                                                          std::span<const std::int64_t> ids) {
  const std::shared_ptr<const HistoryOrder>& order = db.noted_history_order();
  if (!order) return std::nullopt;
  auto version = history_data_version(db);
  if (!version) return std::unexpected(version.error());
  if (*version != order->data_version || sqlite3_total_changes64(db.handle()) != order->own_changes)
    return std::nullopt;
  std::vector<std::pair<std::int32_t, std::int64_t>> placed;
  placed.reserve(ids.size());
  for (std::int64_t id : ids) {
    // Place 0 is the smallest there is, so the search stops at the id's entry whatever its place.
    auto at = std::lower_bound(order->by_id.begin(), order->by_id.end(), std::pair{id, std::int32_t{0}});
    if (at != order->by_id.end() && at->first == id) placed.emplace_back(at->second, id);
  }
  // The place leads each pair: with that listing, ids 3, 9, 7 become (1,3), (2,9), (0,7) and sort
  // to 7, 3, 9.
  std::sort(placed.begin(), placed.end());
  std::vector<std::int64_t> out;
  out.reserve(placed.size());
  for (const auto& [place, id] : placed) out.push_back(id);
  return out;
}

}  // namespace vexlo
