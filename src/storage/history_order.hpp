#pragma once
// The page's order of the whole history (pinned first, then newest first), noted on a connection by
// one read of the order's index. A search of few candidates puts them in the page's order from it
// instead of reading each one's row: a row's time and pin are stored after its content, so for a long
// row that meant its overflow pages, from the file at a first search after a start (about three pages
// a candidate). The note holds only while the connection reads the file as it was noted: a commit of
// any connection since (a capture, a pin, a removal) and it is not used.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "storage/database.hpp"

namespace vexlo {

struct HistoryOrder {
  std::int64_t data_version = 0;  // the history's file, as the listing's read saw it
  std::int64_t own_changes = 0;   // the connection's own changes by then
  std::vector<std::pair<std::int64_t, std::int32_t>> by_id;  // (row id, its place in the page's order)
};

// Changes whenever another connection committed to the history's file (within a transaction: as its
// read sees the file).
DbResult<std::int64_t> history_data_version(Database& db);

// Every row's id in the page's order, read at once; the order is noted on the connection.
DbResult<std::vector<std::int64_t>> list_and_note_history_order(Database& db);

// The rows of `ids` in the page's order, those no longer in the history left out, from the order noted
// on the connection; nothing when none is noted or the file changed since. Call within the read
// transaction that tests them.
DbResult<std::optional<std::vector<std::int64_t>>> in_noted_history_order(Database& db,
                                                                          std::span<const std::int64_t> ids);

}  // namespace vexlo
