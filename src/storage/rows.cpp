/*
 * Turns rows of SQLite statements into typed values and records, and runs a few queries that
 * several callers need. The typed reads check the column's range and stored type before they
 * fetch, so a mismatch becomes an error instead of SQLite's silent conversion. The record mappers
 * are built on them and stop at the first error. History rows go through a view that borrows the
 * text from the current row and is then copied into a record, so a view must be used or copied
 * before its statement moves on.
 */
#include "storage/rows.hpp"

#include <fmt/format.h>

#include "util/text_case.hpp"

namespace vexlo {

namespace {

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

std::string column_label(const Statement& row, int col) {
  return fmt::format("{} ({})", col, row.column_name(col));
}

// SQLite leaves the result of reading an out-of-range column undefined, so the index is tested
// first: with two columns, 0 and 1 pass and 2 is an error.
DbResult<int> checked_column(const Statement& row, int col) {
  if (col < 0 || col >= row.column_count()) {
    return std::unexpected(format_db_error(fmt::format("column index {} out of range", col)));
  }
  return col;
}

DbResult<int> column_by_name(const Statement& row, std::string_view name) {
  auto col = row.column_index(name);
  if (!col) return std::unexpected(format_db_error(fmt::format("no column named {}", name)));
  return *col;
}

// Names both the position and the column, for example "column 2 (title) holds NULL, expected TEXT"
// inside the database error text.
std::string wrong_type(const Statement& row, int col, std::string_view expected) {
  return format_db_error(fmt::format("column {} holds {}, expected {}", column_label(row, col),
                                     type_name(row.column_type(col)), expected));
}

// The stored bytes of a TEXT value, where they lie in the current row.
std::string_view stored_text(const Statement& row, int col) {
  // The text is fetched before its size, because sqlite3_column_text may convert the value and the
  // byte count must describe the converted form. The pointer is valid only until the statement
  // steps or resets, or the column is converted again.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), col));
  // Taking the length from SQLite rather than from a terminator keeps text that contains NUL
  // characters whole.
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), col));
  return bytes ? std::string_view(bytes, size) : std::string_view{};
}

// The text where it lies in the current row; when its bytes are not valid UTF-8, a repaired copy
// kept in `repaired`. Valid text (nearly all) is checked once and never copied.
std::string_view read_text_view(const Statement& row, int col, RepairedTexts& repaired) {
  std::string_view text = stored_text(row, col);
  if (is_valid_utf8(text)) [[likely]] return text;
  // A deque does not move its strings when more are appended, so views of texts repaired earlier
  // in the row stay valid. It is created only for the first bad text, so a null pointer means
  // nothing was repaired.
  if (!repaired) repaired = std::make_shared<std::deque<std::string>>();
  return repaired->emplace_back(utf8_lossy(text));
}

// Does not check the column's range: the caller passes a column number found by name in the same
// statement. The type test comes first because SQLite would hand out an INTEGER as converted text.
DbResult<std::string_view> text_view(const Statement& row, int col, RepairedTexts& repaired) {
  if (row.column_type(col) != SQLITE_TEXT) return std::unexpected(wrong_type(row, col, "TEXT"));
  return read_text_view(row, col, repaired);
}

// NULL is a successful read that gives an empty optional; a type other than TEXT or NULL is an
// error.
DbResult<std::optional<std::string_view>> opt_text_view(const Statement& row, int col, RepairedTexts& repaired) {
  int type = row.column_type(col);
  if (type == SQLITE_NULL) return std::optional<std::string_view>{};
  if (type != SQLITE_TEXT) return std::unexpected(wrong_type(row, col, "TEXT or NULL"));
  return std::optional<std::string_view>(read_text_view(row, col, repaired));
}

// Unlike read_text_view this copies even valid text, so the result outlives the row.
std::string read_text(const Statement& row, int col) { return utf8_lossy(stored_text(row, col)); }

std::optional<std::string> owned(const std::optional<std::string_view>& text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// Reads a column the result must have (-1: it has none).
template <typename Read>
auto required(const Statement& row, int col, std::string_view name, Read read) -> decltype(read(row, col)) {
  // An absent column arrives as -1 from history_columns and is refused here, before the reader
  // could pass it to SQLite.
  if (col < 0) return std::unexpected(format_db_error(fmt::format("no column named {}", name)));
  return read(row, col);
}

// Reads a column that may be absent from the result (older files); any failure gives `fallback`.
template <typename T, typename Read>
T lenient(const Statement& row, int col, Read read, T fallback) {
  // For example, an is_pinned that holds NULL fails the INTEGER read and becomes 0, so a missing
  // or odd flag does not cost the whole row. A successful read of NULL through an optional reader
  // passes on as an empty optional.
  if (col < 0) return fallback;
  auto value = read(row, col);
  return value ? *value : fallback;
}

}  // namespace

// ---- Typed reads ----

DbResult<std::int64_t> row_get_i64(const Statement& row, int col) {
  auto c = checked_column(row, col);
  if (!c) return std::unexpected(c.error());
  // Without this test sqlite3_column_int64 would turn NULL or the text "abc" into 0, which a
  // caller could not tell from a stored 0.
  if (row.column_type(col) != SQLITE_INTEGER) return std::unexpected(wrong_type(row, col, "INTEGER"));
  return sqlite3_column_int64(row.handle(), col);
}

// Keeps NULL and 0 apart: NULL gives an empty optional, a stored 0 gives an optional holding 0.
DbResult<std::optional<std::int64_t>> row_get_opt_i64(const Statement& row, int col) {
  auto c = checked_column(row, col);
  if (!c) return std::unexpected(c.error());
  int type = row.column_type(col);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
  if (type != SQLITE_INTEGER) return std::unexpected(wrong_type(row, col, "INTEGER or NULL"));
  return std::optional<std::int64_t>(sqlite3_column_int64(row.handle(), col));
}

DbResult<std::string> row_get_text(const Statement& row, int col) {
  auto c = checked_column(row, col);
  if (!c) return std::unexpected(c.error());
  if (row.column_type(col) != SQLITE_TEXT) return std::unexpected(wrong_type(row, col, "TEXT"));
  return read_text(row, col);
}

DbResult<std::optional<std::string>> row_get_opt_text(const Statement& row, int col) {
  auto c = checked_column(row, col);
  if (!c) return std::unexpected(c.error());
  int type = row.column_type(col);
  if (type == SQLITE_NULL) return std::optional<std::string>{};
  if (type != SQLITE_TEXT) return std::unexpected(wrong_type(row, col, "TEXT or NULL"));
  return std::optional<std::string>(read_text(row, col));
}

DbResult<std::vector<std::uint8_t>> row_get_blob(const Statement& row, int col) {
  auto c = checked_column(row, col);
  if (!c) return std::unexpected(c.error());
  if (row.column_type(col) != SQLITE_BLOB) return std::unexpected(wrong_type(row, col, "BLOB"));
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(row.handle(), col));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), col));
  // SQLite gives a null pointer for a blob of no bytes; the size is then 0 too, so the range is
  // empty and so is the vector.
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

// Defines the overload that takes a column name: it finds the index and calls the function of the
// same name again. The int argument selects the overload by index, so the call does not recurse
// into itself.
#define VEXLO_BY_NAME(fn, T)                                                 \
  DbResult<T> fn(const Statement& row, std::string_view name) {             \
    auto col = column_by_name(row, name);                                    \
    if (!col) return std::unexpected(col.error());                          \
    return fn(row, *col);                                                    \
  }
VEXLO_BY_NAME(row_get_i64, std::int64_t)
VEXLO_BY_NAME(row_get_opt_i64, std::optional<std::int64_t>)
VEXLO_BY_NAME(row_get_text, std::string)
VEXLO_BY_NAME(row_get_opt_text, std::optional<std::string>)
VEXLO_BY_NAME(row_get_blob, std::vector<std::uint8_t>)
#undef VEXLO_BY_NAME

// ---- Mappers ----

// Assigns a read result to a field, or returns its error from the enclosing mapper.
#define VEXLO_READ(field, expr)                          \
  do {                                                   \
    auto value_ = (expr);                                \
    if (!value_) return std::unexpected(value_.error()); \
    field = std::move(*value_);                          \
  } while (0)

HistoryColumns history_columns(const Statement& stmt) {
  // An absent column is kept as -1 rather than reported, because whether that is an error depends
  // on the column: view_history_row decides with required or lenient.
  auto at = [&](std::string_view name) { return stmt.column_index(name).value_or(-1); };
  // The values are assigned by position, so their order has to match the fields of HistoryColumns.
  return {at("id"),         at("content"),   at("content_type"), at("preview"), at("source_app"),
          at("created_at"), at("is_pinned"), at("is_favorite"),  at("thumb"),   at("favorite_group_id")};
}

// Builds a record that points into the current row. Columns up to created_at are required and fail
// the row; the flags, the thumb and the favourite group fall back to a default. The caller can
// look up the columns once with history_columns and pass them for each row of the statement.
DbResult<HistoryRowView> view_history_row(const Statement& row, const HistoryColumns& c) {
  HistoryRowView r;
  using I = std::int64_t;
  // The wrapper picks the overload by index; the bare name row_get_i64 is ambiguous as a template
  // argument.
  auto i64 = [](const Statement& s, int col) { return row_get_i64(s, col); };
  // Repaired copies go into the view's own holder, so they live as long as the view or a copy of
  // it.
  auto text = [&](const Statement& s, int col) { return text_view(s, col, r.repaired); };
  auto opt_text = [&](const Statement& s, int col) { return opt_text_view(s, col, r.repaired); };
  VEXLO_READ(r.id, required(row, c.id, "id", i64));
  VEXLO_READ(r.content, required(row, c.content, "content", text));
  VEXLO_READ(r.content_type, required(row, c.content_type, "content_type", text));
  VEXLO_READ(r.preview, required(row, c.preview, "preview", opt_text));
  VEXLO_READ(r.source_app, required(row, c.source_app, "source_app", opt_text));
  VEXLO_READ(r.created_at, required(row, c.created_at, "created_at", i64));
  r.is_pinned = lenient<I>(row, c.is_pinned, i64, 0);
  r.is_favorite = lenient<I>(row, c.is_favorite, i64, 0);
  r.thumb = lenient<std::optional<std::string_view>>(row, c.thumb, opt_text, std::nullopt);
  r.favorite_group_id = lenient<std::optional<I>>(
      row, c.favorite_group_id, [](const Statement& s, int col) { return row_get_opt_i64(s, col); }, std::nullopt);
  return r;
}

// Looks the column names up on each call; a loop over many rows saves that by using the overload
// that takes them.
DbResult<HistoryRowView> view_history_row(const Statement& row) { return view_history_row(row, history_columns(row)); }

// Copies the borrowed texts, after which the record no longer depends on the statement. The last
// value is true when at least one text had invalid UTF-8 and was replaced by a repaired copy, so
// the record differs from the stored bytes.
HistoryRecord to_history_record(const HistoryRowView& view) {
  return HistoryRecord{view.id,         std::string(view.content), std::string(view.content_type),
                       owned(view.preview), owned(view.source_app),  view.created_at,
                       view.is_pinned,  view.is_favorite,          owned(view.thumb),
                       view.favorite_group_id, view.repaired != nullptr};
}

DbResult<HistoryRecord> map_history_row(const Statement& row) {
  auto view = view_history_row(row);
  if (!view) return std::unexpected(view.error());
  return to_history_record(*view);
}

// Reads by name, so it works with SELECT * whatever the order of the table's columns. folder_id
// may be NULL; NULL in another column read here fails the row.
DbResult<NoteRecord> map_note_row(const Statement& row) {
  NoteRecord r;
  VEXLO_READ(r.id, row_get_i64(row, "id"));
  VEXLO_READ(r.folder_id, row_get_opt_i64(row, "folder_id"));
  VEXLO_READ(r.title, row_get_text(row, "title"));
  VEXLO_READ(r.content, row_get_text(row, "content"));
  VEXLO_READ(r.created_at, row_get_i64(row, "created_at"));
  VEXLO_READ(r.updated_at, row_get_i64(row, "updated_at"));
  return r;
}

DbResult<NoteFolderRecord> map_note_folder_row(const Statement& row) {
  NoteFolderRecord r;
  VEXLO_READ(r.id, row_get_i64(row, "id"));
  VEXLO_READ(r.parent_id, row_get_opt_i64(row, "parent_id"));
  VEXLO_READ(r.name, row_get_text(row, "name"));
  VEXLO_READ(r.created_at, row_get_i64(row, "created_at"));
  return r;
}

DbResult<SnippetRecord> map_snippet_row(const Statement& row) {
  SnippetRecord r;
  VEXLO_READ(r.id, row_get_i64(row, "id"));
  VEXLO_READ(r.group_id, row_get_opt_i64(row, "group_id"));
  VEXLO_READ(r.title, row_get_text(row, "title"));
  VEXLO_READ(r.content, row_get_text(row, "content"));
  VEXLO_READ(r.created_at, row_get_i64(row, "created_at"));
  VEXLO_READ(r.updated_at, row_get_i64(row, "updated_at"));
  return r;
}

// Reads by position: the query has to select id and name in this order, as list_snippet_groups
// does.
DbResult<SnippetGroupRecord> map_snippet_group_row(const Statement& row) {
  SnippetGroupRecord r;
  VEXLO_READ(r.id, row_get_i64(row, 0));
  VEXLO_READ(r.name, row_get_text(row, 1));
  return r;
}

DbResult<FavoriteGroupRecord> map_favorite_group_row(const Statement& row) {
  FavoriteGroupRecord r;
  VEXLO_READ(r.id, row_get_i64(row, 0));
  VEXLO_READ(r.name, row_get_text(row, 1));
  VEXLO_READ(r.count, row_get_i64(row, 2));
  return r;
}

// Needs seven columns in exactly this order. last_used_at must be an INTEGER as well; NULL there
// is an error, not "unused".
DbResult<PasswordEntrySummary> map_password_summary_row(const Statement& row) {
  PasswordEntrySummary r;
  VEXLO_READ(r.id, row_get_i64(row, 0));
  VEXLO_READ(r.title, row_get_text(row, 1));
  VEXLO_READ(r.category, row_get_text(row, 2));
  VEXLO_READ(r.website, row_get_text(row, 3));
  VEXLO_READ(r.created_at, row_get_i64(row, 4));
  VEXLO_READ(r.updated_at, row_get_i64(row, 5));
  VEXLO_READ(r.last_used_at, row_get_i64(row, 6));
  return r;
}

// The row shape apply_in_batches expects: an INTEGER id first, then a TEXT value.
DbResult<IdTextRow> map_id_text_row(const Statement& row) {
  IdTextRow r;
  VEXLO_READ(r.id, row_get_i64(row, 0));
  VEXLO_READ(r.text, row_get_text(row, 1));
  return r;
}

DbResult<NoteImageStamp> map_note_image_stamp_row(const Statement& row) {
  NoteImageStamp r;
  VEXLO_READ(r.name, row_get_text(row, 0));
  VEXLO_READ(r.created_at, row_get_i64(row, 1));
  return r;
}

// Expects id, parent_id, name and created_at in that order.
DbResult<nlohmann::json> map_note_folder_row_json(const Statement& row) {
  std::int64_t id = 0, created_at = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  VEXLO_READ(id, row_get_i64(row, 0));
  VEXLO_READ(parent_id, row_get_opt_i64(row, 1));
  VEXLO_READ(name, row_get_text(row, 2));
  VEXLO_READ(created_at, row_get_i64(row, 3));
  nlohmann::json out = nlohmann::json::object();
  out["id"] = id;
  // A folder without a parent still gets the key, with a JSON null as its value.
  out["parent_id"] = parent_id ? nlohmann::json(*parent_id) : nlohmann::json(nullptr);
  out["name"] = std::move(name);
  out["created_at"] = created_at;
  return out;
}

#undef VEXLO_READ

DbResult<std::vector<HistoryRecord>> collect_history_records(Statement& stmt) {
  return collect_rows(stmt, map_history_row);
}

// Repeats the select until it returns no rows, and gives each batch a transaction of its own.
// There is no cursor between rounds, so apply must change each row in such a way that the select
// no longer returns it, or the loop does not end. With a LIMIT of 100 and 250 matching rows it
// commits 100, 100 and 50, then an empty read ends it.
DbResult<void> apply_in_batches(Database& db, std::string_view select_sql,
                                const std::function<DbResult<std::int64_t>(const IdTextRow&)>& apply) {
  while (true) {
    DbResult<std::vector<IdTextRow>> rows;
    {
      // The batch is gathered and the statement leaves its scope before the transaction begins, so
      // apply does not write to rows still being read.
      auto stmt = db.prepare_cached(select_sql);
      if (!stmt) return std::unexpected(stmt.error());
      rows = collect_rows(*stmt, map_id_text_row);
    }
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return {};
    auto tx = begin_transaction(db);
    if (!tx) return std::unexpected(format_db_error(tx.error()));
    for (const IdTextRow& row : *rows) {
      // On failure the transaction rolls back as it goes out of scope.
      if (auto done = apply(row); !done) return std::unexpected(done.error());
    }
    // Batches committed before a later failure stay; running the same select again continues with
    // the rows that are left.
    if (auto committed = tx->commit(); !committed) return std::unexpected(format_db_error(committed.error()));
  }
}

// Reads at most one row from a statement with exactly one parameter, which the caller has already
// bound. An empty optional means that no row matched.
DbResult<std::optional<HistoryRecord>> query_history_record(Statement& stmt) {
  if (stmt.parameter_count() != 1) {
    return std::unexpected(format_db_error(
        fmt::format("wrong number of parameters: the statement has {}, expected 1", stmt.parameter_count())));
  }
  auto has_row = stmt.step();
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return std::optional<HistoryRecord>{};
  auto record = map_history_row(stmt);
  // Rewound only after mapping, since the row's texts must still be there to copy, and before the
  // error test, so that a failed mapping leaves the statement rewound too.
  stmt.rewind();
  if (!record) return std::unexpected(record.error());
  return std::optional<HistoryRecord>(std::move(*record));
}

// Advances by one row per call and does not rewind, so the caller repeats it until it returns an
// empty optional. An error in one row is returned without ending the statement.
DbResult<std::optional<PasswordEntrySummary>> next_password_summary_row(Statement& stmt) {
  auto has_row = stmt.step();
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return std::optional<PasswordEntrySummary>{};
  auto record = map_password_summary_row(stmt);
  if (!record) return std::unexpected(record.error());
  return std::optional<PasswordEntrySummary>(std::move(*record));
}

// ---- Shared queries ----

DbResult<std::optional<HistoryRecord>> get_history_record(Database& db, std::int64_t id) {
  // SELECT * works across files with different columns, because the mapper finds them by name and
  // has defaults for the later ones.
  auto stmt = db.prepare_cached("SELECT * FROM clipboard_history WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, id); !bound) return std::unexpected(bound.error());
  return query_history_record(*stmt);
}

// False means that no row had this id, which is not treated as an error.
DbResult<bool> delete_history_record(Database& db, std::int64_t id) {
  auto changed = db.execute("DELETE FROM clipboard_history WHERE id = ?1", id);
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

DbResult<std::vector<NoteRecord>> list_notes(Database& db) {
  // The id breaks ties between notes updated at the same time, so the order is the same on each
  // call.
  auto stmt = db.prepare_cached("SELECT * FROM notes ORDER BY updated_at DESC, id DESC");
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows(*stmt, map_note_row);
}

// Tests that a note exists without fetching its title or content; an empty optional means it does
// not.
DbResult<std::optional<std::int64_t>> find_note_id(Database& db, std::int64_t id) {
  auto stmt = db.prepare_cached("SELECT id FROM notes WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, id); !bound) return std::unexpected(bound.error());
  auto has_row = stmt->step();
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return std::optional<std::int64_t>{};
  auto found = row_get_i64(*stmt, 0);
  if (!found) return std::unexpected(found.error());
  return std::optional<std::int64_t>(*found);
}

DbResult<std::vector<SnippetGroupRecord>> list_snippet_groups(Database& db) {
  auto stmt = db.prepare_cached("SELECT id, name FROM snippet_groups ORDER BY created_at ASC, id ASC");
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows(*stmt, map_snippet_group_row);
}

std::expected<void, std::string> ensure_referenced_row_exists(Database& db, ReferencedTable table,
                                                              std::optional<std::int64_t> id,
                                                              std::string_view label) {
  // No id means that nothing is referenced, which is allowed and needs no query.
  if (!id) return {};
  std::string missing = fmt::format("BusinessError: {}不存在或已被删除", label);
  // Zero and negative ids are reported as missing without asking the database.
  if (*id <= 0) return std::unexpected(missing);
  // SQL cannot bind a table name as a parameter, so each table has its own fixed statement.
  const char* sql = table == ReferencedTable::NoteFolders
                        ? "SELECT EXISTS(SELECT 1 FROM note_folders WHERE id = ?1)"
                        : "SELECT EXISTS(SELECT 1 FROM snippet_groups WHERE id = ?1)";
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, *id); !bound) return std::unexpected(bound.error());
  auto has_row = stmt->step();
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return std::unexpected(missing);
  auto exists = row_get_i64(*stmt, 0);
  if (!exists) return std::unexpected(exists.error());
  // EXISTS gives one row in either case, holding 1 or 0, so it is this value and not the presence
  // of a row that tells whether the id was found.
  if (*exists == 0) return std::unexpected(missing);
  return {};
}

// Puts the thumb in place of an image's content; an image whose thumb is absent or empty keeps its
// content, and other types pass unchanged.
HistoryRecord use_thumb_as_image_content(HistoryRecord record) {
  if (record.content_type == "image" && record.thumb && !record.thumb->empty()) record.content = *record.thumb;
  return record;
}

// Only redirects the content view to the thumb's bytes, copying no image data; the result is bound
// to the same row as before.
HistoryRowView use_thumb_as_image_content(HistoryRowView view) {
  if (view.content_type == "image" && view.thumb && !view.thumb->empty()) view.content = *view.thumb;
  return view;
}

}  // namespace vexlo
