#pragma once
// Records read from rows, strict typed column reads and the queries several subsystems share.
// Every function here expects the caller to hold the lock of the connection for the whole call.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "storage/database.hpp"

namespace vexlo {

// ---- Typed column reads of the current row (by position or by name, ASCII case ignored) ----
// An integer column must hold INTEGER, a text column TEXT, a blob column BLOB; the optional forms
// also accept NULL. Anything else, or an unknown column, is a database error. Text is always read as
// valid UTF-8: other writers (earlier editions, merged files, a user's own tool, a disk fault) may
// have stored bytes that are not, and such a text is read with each invalid sequence replaced by
// U+FFFD, so that one row never makes a list unreadable. The file keeps its bytes.
DbResult<std::int64_t> row_get_i64(const Statement& row, int col);
DbResult<std::int64_t> row_get_i64(const Statement& row, std::string_view name);
DbResult<std::optional<std::int64_t>> row_get_opt_i64(const Statement& row, int col);
DbResult<std::optional<std::int64_t>> row_get_opt_i64(const Statement& row, std::string_view name);
DbResult<std::string> row_get_text(const Statement& row, int col);
DbResult<std::string> row_get_text(const Statement& row, std::string_view name);
DbResult<std::optional<std::string>> row_get_opt_text(const Statement& row, int col);
DbResult<std::optional<std::string>> row_get_opt_text(const Statement& row, std::string_view name);
DbResult<std::vector<std::uint8_t>> row_get_blob(const Statement& row, int col);
DbResult<std::vector<std::uint8_t>> row_get_blob(const Statement& row, std::string_view name);

// ---- Records ----

// One clipboard_history row. content_hash is deliberately not part of it.
struct HistoryRecord {
  std::int64_t id = 0;
  std::string content;
  std::string content_type;
  std::optional<std::string> preview;
  std::optional<std::string> source_app;
  std::int64_t created_at = 0;
  std::int64_t is_pinned = 0;
  std::int64_t is_favorite = 0;
  std::optional<std::string> thumb;
  std::optional<std::int64_t> favorite_group_id;
  // A stored text of the row was not valid UTF-8 and is read with U+FFFD in its place: the record is
  // not what the row holds, and must not be written back in its stead.
  bool repaired_text = false;

  bool operator==(const HistoryRecord&) const = default;
};

struct NoteRecord {
  std::int64_t id = 0;
  std::optional<std::int64_t> folder_id;
  std::string title;
  std::string content;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct NoteFolderRecord {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::int64_t created_at = 0;
};

struct SnippetRecord {
  std::int64_t id = 0;
  std::optional<std::int64_t> group_id;
  std::string title;
  std::string content;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct SnippetGroupRecord {
  std::int64_t id = 0;
  std::string name;
};

struct FavoriteGroupRecord {
  std::int64_t id = 0;
  std::string name;
  std::int64_t count = 0;
};

struct PasswordEntrySummary {
  std::int64_t id = 0;
  std::string title;
  std::string category;
  std::string website;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t last_used_at = 0;
};

struct IdTextRow {
  std::int64_t id = 0;
  std::string text;
};

struct NoteImageStamp {
  std::string name;
  std::int64_t created_at = 0;
};

// ---- Row mappers ----

// By column name: the first six fields must read; is_pinned/is_favorite fall back to 0 and
// thumb/favorite_group_id to none, so rows of older files without those columns still map.
DbResult<HistoryRecord> map_history_row(const Statement& row);

// Texts read with U+FFFD in place of their invalid bytes; a deque, so that each stays where it is.
using RepairedTexts = std::shared_ptr<std::deque<std::string>>;

// A clipboard_history row read where it lies, with the reads and errors of map_history_row: its texts
// (valid UTF-8) point into the statement's current row and last until the statement steps again. A
// page of long entries is then copied once, into its answer. A text stored as invalid UTF-8 is read
// into `repaired` instead (shared, so that a copy of the view points into the same texts).
struct HistoryRowView {
  std::int64_t id = 0;
  std::string_view content;
  std::string_view content_type;
  std::optional<std::string_view> preview;
  std::optional<std::string_view> source_app;
  std::int64_t created_at = 0;
  std::int64_t is_pinned = 0;
  std::int64_t is_favorite = 0;
  std::optional<std::string_view> thumb;
  std::optional<std::int64_t> favorite_group_id;
  RepairedTexts repaired;  // none while every text is valid as stored
};
DbResult<HistoryRowView> view_history_row(const Statement& row);
// Where a statement's result holds each member (-1: nowhere), found by name once for all its rows; a
// page of many rows then reads each by position, with the same reads and errors.
struct HistoryColumns {
  int id, content, content_type, preview, source_app, created_at, is_pinned, is_favorite, thumb, favorite_group_id;
};
HistoryColumns history_columns(const Statement& stmt);
DbResult<HistoryRowView> view_history_row(const Statement& row, const HistoryColumns& columns);
HistoryRecord to_history_record(const HistoryRowView& view);
// By column name.
DbResult<NoteRecord> map_note_row(const Statement& row);
DbResult<NoteFolderRecord> map_note_folder_row(const Statement& row);
DbResult<SnippetRecord> map_snippet_row(const Statement& row);
// By position.
DbResult<SnippetGroupRecord> map_snippet_group_row(const Statement& row);    // id, name
DbResult<FavoriteGroupRecord> map_favorite_group_row(const Statement& row);  // id, name, count
DbResult<PasswordEntrySummary> map_password_summary_row(const Statement& row);  // the 7 summary columns
DbResult<IdTextRow> map_id_text_row(const Statement& row);                   // id, text
DbResult<NoteImageStamp> map_note_image_stamp_row(const Statement& row);     // name, created_at
// A note_folders row by position (id, parent_id, name, created_at) as a JSON object with the
// members id, parent_id (null when NULL), name and created_at.
DbResult<nlohmann::json> map_note_folder_row_json(const Statement& row);

// Steps the statement through all its rows and maps each one; the first error ends the list.
template <typename Mapper>
auto collect_rows(Statement& stmt, Mapper&& map)
    -> DbResult<std::vector<typename std::invoke_result_t<Mapper&, const Statement&>::value_type>> {
  using Record = typename std::invoke_result_t<Mapper&, const Statement&>::value_type;
  std::vector<Record> out;
  while (true) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto record = map(static_cast<const Statement&>(stmt));
    if (!record) {
      stmt.rewind();
      return std::unexpected(record.error());
    }
    out.push_back(std::move(*record));
  }
  return out;
}

// Repeats until `select_sql` (an (id, text) query with its own LIMIT) finds nothing: reads a batch,
// then applies `apply` to each row inside one deferred transaction. Each batch reads afresh.
DbResult<void> apply_in_batches(Database& db, std::string_view select_sql,
                                const std::function<DbResult<std::int64_t>(const IdTextRow&)>& apply);

// Every row of a prepared clipboard_history statement (parameters already bound), in row order.
DbResult<std::vector<HistoryRecord>> collect_history_records(Statement& stmt);

// Runs a statement with exactly one parameter (already bound) and maps its first row; none when
// it gives no row.
DbResult<std::optional<HistoryRecord>> query_history_record(Statement& stmt);

// Steps a query over the seven summary columns once: the next entry, or none at the end.
DbResult<std::optional<PasswordEntrySummary>> next_password_summary_row(Statement& stmt);

// ---- Shared queries ----

DbResult<std::optional<HistoryRecord>> get_history_record(Database& db, std::int64_t id);
// True when a row was deleted.
DbResult<bool> delete_history_record(Database& db, std::int64_t id);
DbResult<std::vector<NoteRecord>> list_notes(Database& db);
DbResult<std::optional<std::int64_t>> find_note_id(Database& db, std::int64_t id);
DbResult<std::vector<SnippetGroupRecord>> list_snippet_groups(Database& db);

// Tables that another row may name as its parent. Only these names ever reach the SQL text.
enum class ReferencedTable { NoteFolders, SnippetGroups };

// Nothing when `id` is absent or names an existing row; "BusinessError: {label}不存在或已被删除"
// when it is 0 or below (without a query) or no row has it; the database error text otherwise.
std::expected<void, std::string> ensure_referenced_row_exists(Database& db, ReferencedTable table,
                                                              std::optional<std::int64_t> id,
                                                              std::string_view label);

// For an image with a non-empty thumbnail, the record with content replaced by a copy of thumb.
HistoryRecord use_thumb_as_image_content(HistoryRecord record);
HistoryRowView use_thumb_as_image_content(HistoryRowView view);

}  // namespace vexlo
