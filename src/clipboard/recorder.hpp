#pragma once
// Turns one captured content into history: the existing row with the same hash moves to the top,
// anything new is inserted with its preview and thumbnail, the history is trimmed to maxItems, and
// every window hears "clipboard-change".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/kept_copies.hpp"
#include "framework/app.hpp"
#include "storage/rows.hpp"

namespace vexlo {

// The newest row with the content's SHA-256 (pinned first). The caller holds the database lock.
DbResult<std::optional<HistoryRecord>> find_history_by_hash(Database& db, std::string_view content);
// The same for a hash already at hand (a large picture's takes a millisecond to compute).
DbResult<std::optional<HistoryRecord>> find_history_by_content_hash(Database& db, const std::string& hash);
DbResult<std::int64_t> count_history_rows(Database& db);
// Maps the first row of a query without parameters; no row and a wrong parameter count are errors.
DbResult<HistoryRecord> query_history_row(Statement& stmt);

// The preview column of a new row: the first 200 code points of a text, the file names of a files
// entry, the empty text of an image.
std::string history_preview(std::string_view content, std::string_view content_type);

// {"record": <record with sorted keys, image content replaced by its thumb> | null, "removedIds": [...]}
nlohmann::json clipboard_change_payload(const std::optional<HistoryRecord>& record,
                                        const std::vector<std::int64_t>& removed_ids);
// The same payload's compact JSON text, made without copying the record's content more than once.
std::string clipboard_change_text(const std::optional<HistoryRecord>& record,
                                  const std::vector<std::int64_t>& removed_ids);
void emit_clipboard_change(const fw::AppHandle& app, const std::optional<HistoryRecord>& record,
                           const std::vector<std::int64_t>& removed_ids);

// The recording step of the monitor; everything it has to report it logs. An image's thumbnail is
// made from its content unless the caller has it already; with `thumb_later` a new image entry is
// announced without one and announced again once its thumbnail is stored. A copy the file cannot take
// now (clipboard/kept_copies.hpp) is kept and written later with the time it was made.
void record_clipboard_content(const fw::AppHandle& app, std::string content, const std::string& content_type,
                              std::optional<std::string> thumb = std::nullopt, bool thumb_later = false);

enum class CopyWritten { Done, Failed, Later };
// Writes one copy into the history as a capture does (a duplicate moves its row up to the copy's
// time, the history is trimmed to its limit) and announces it. Later: the file cannot take it now; the
// copy then carries the thumbnail made for it. `live`: the copy was just made (its clipboard number is
// then handled). The caller holds the kept copies' recording lock.
CopyWritten write_copy(const fw::AppHandle& app, KeptCopy& copy, bool live);

}  // namespace vexlo
