/*
 * Copies the rows of an old SQLite database into the current one, table by table, and leaves out
 * rows that are already there. The entry point opens the old file, then merge_tables runs one
 * merge for each known table that exists, inside a single transaction on the current database.
 * Groups and folders are merged before the rows that refer to them, because their merges yield the
 * maps from old to new ids. The merges read through for_each_row and OldRow, and an error text
 * they return travels up and ends the run before the commit.
 */
#include "legacy/db_merge.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/clock.hpp"
#include "legacy/json_import.hpp"
#include "util/path_text.hpp"
#include "util/sha256.hpp"
#include "util/text_case.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

using Json = nlohmann::json;
// Value or error text. A merge step that returns the error ends the whole merge, so tolerable
// failures have to be absorbed with or_default instead.
template <typename T>
using Result = std::expected<T, std::string>;

// Column reads of the current row of an old table, by name or position.
class OldRow {
 public:
  // Keeps a reference, so the statement must outlive the row object. The same object serves for
  // all rows of a query, as it reads whatever row the statement currently stands on.
  explicit OldRow(Statement& stmt) : stmt_(stmt) {}

  // An absent column gives no index rather than an error; the readers below turn that into "column
  // not found". This lets a caller choose between a required column and one that older files may
  // lack.
  std::optional<int> index(std::string_view name) const { return stmt_.column_index(name); }

  // The outer result tells whether the read worked, the inner optional whether the value is NULL.
  // Numbers are accepted too, since SQLite converts them to text on request.
  Result<std::optional<std::string>> nullable_text(std::optional<int> col) const {
    if (!col) return std::unexpected(std::string("column not found"));
    // The type is asked for before the text is fetched, because fetching may convert the value and
    // the reported type is no longer defined after that.
    if (sqlite3_column_type(stmt_.handle(), *col) == SQLITE_NULL) return std::optional<std::string>();
    // An old file may hold bytes that are not UTF-8: they are taken over as the program reads them.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.handle(), *col));
    // The byte count is taken after the text call, so that it is the length of the UTF-8 form.
    // Passing the length keeps text behind an embedded zero byte.
    return std::optional<std::string>(
        utf8_lossy(std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_.handle(), *col)))));
  }
  // For columns that must hold a value: NULL is an error here, where nullable_text returns an
  // empty optional.
  Result<std::string> text(std::optional<int> col) const {
    auto value = nullable_text(col);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(fmt::format("Invalid column type Null at index: {}", *col));
    return **value;
  }
  Result<std::optional<std::int64_t>> nullable_int(std::optional<int> col) const {
    if (!col) return std::unexpected(std::string("column not found"));
    int type = sqlite3_column_type(stmt_.handle(), *col);
    if (type == SQLITE_NULL) return std::optional<std::int64_t>();
    // SQLite columns can hold a value of another type than declared. Text such as "12" or a real
    // 12.0 is refused here instead of being converted.
    if (type != SQLITE_INTEGER) return std::unexpected(fmt::format("Invalid column type at index: {}", *col));
    return std::optional<std::int64_t>(sqlite3_column_int64(stmt_.handle(), *col));
  }
  Result<std::int64_t> integer(std::optional<int> col) const {
    auto value = nullable_int(col);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(fmt::format("Invalid column type Null at index: {}", *col));
    return **value;
  }
  Result<std::vector<std::uint8_t>> blob(std::optional<int> col) const {
    if (!col) return std::unexpected(std::string("column not found"));
    if (sqlite3_column_type(stmt_.handle(), *col) != SQLITE_BLOB)
      return std::unexpected(fmt::format("Invalid column type at index: {}", *col));
    // SQLite returns a null pointer for a blob of length zero; begin and end are then equal and
    // the vector is simply empty.
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_.handle(), *col));
    return std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt_.handle(), *col));
  }

 private:
  Statement& stmt_;
};

// Runs `sql` on the old database and calls `each` for every row; the first failure ends it.
Result<void> for_each_row(Database& old_db, std::string_view sql, const std::function<Result<void>(const OldRow&)>& each) {
  // Rows are streamed one at a time, so `each` must copy what it wants to keep. The OldRow readers
  // return copies for that reason.
  auto stmt = old_db.prepare(sql);
  if (!stmt) return std::unexpected(legacy_db_message(stmt.error()));
  OldRow row(*stmt);
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(legacy_db_message(step.error()));
    // A step without a row is the normal end, which is also what an empty table gives at once.
    if (!*step) return {};
    if (auto done = each(row); !done) return done;
  }
}

// Executes a statement on the current database and reduces a failure to its bare message, so that
// the texts passed up have one form.
template <typename... Args>
Result<void> run(Database& db, std::string_view sql, const Args&... args) {
  auto done = db.execute(sql, args...);
  if (!done) return std::unexpected(legacy_db_message(done.error()));
  return {};
}

// Unwraps a Result into a new variable or returns its error from the enclosing function or lambda.
// It expands to several statements, so it cannot be the unbraced body of an if, and it needs a
// scope in which neither `var` nor `var_result` is taken.
#define TRY_ASSIGN(var, expr)                                  \
  auto var##_result = (expr);                                  \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)

// Images are identified by name. An equal name with equal type and bytes counts as already merged,
// while an equal name with other content ends the whole merge, as neither picture may silently
// replace the other.
Result<void> merge_note_images(Database& db, Database& old_db) {
  return for_each_row(old_db, "SELECT name, mime, bytes, created_at FROM note_images", [&](const OldRow& row) -> Result<void> {
    TRY_ASSIGN(name, row.text(0));
    TRY_ASSIGN(mime, row.text(1));
    TRY_ASSIGN(bytes, row.blob(2));
    TRY_ASSIGN(created, row.integer(3));
    auto stmt = db.prepare_cached("SELECT mime, bytes FROM note_images WHERE name = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(name); !b) return std::unexpected(b.error());
    auto found = stmt->step();
    if (!found) return std::unexpected(found.error());
    if (*found) {
      OldRow current(*stmt);
      auto cur_mime = current.text(0);
      auto cur_bytes = current.blob(1);
      // If the present row cannot be read in the expected types, it counts as different, and the
      // conflict below is reported.
      if (cur_mime && cur_bytes && *cur_mime == mime && *cur_bytes == bytes) return {};
      return std::unexpected(fmt::format("便签图片名称冲突，已保留旧数据库: {}", name));
    }
    auto insert = db.prepare_cached("INSERT INTO note_images (name, mime, bytes, created_at) VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return std::unexpected(legacy_db_message(insert.error()));
    if (auto b = insert->bind_all(name, mime); !b) return std::unexpected(legacy_db_message(b.error()));
    if (auto b = insert->bind_blob(3, bytes); !b) return std::unexpected(legacy_db_message(b.error()));
    if (auto b = insert->bind(4, created); !b) return std::unexpected(legacy_db_message(b.error()));
    if (auto r = insert->run(); !r) return std::unexpected(legacy_db_message(r.error()));
    return {};
  });
}

// Username, password and notes are copied byte for byte as blobs, without any conversion. The
// columns read without an index check are required; a missing one fails the merge.
Result<void> merge_passwords(Database& db, Database& old_db) {
  return for_each_row(old_db, "SELECT * FROM password_entries", [&](const OldRow& row) -> Result<void> {
    TRY_ASSIGN(title, row.text(row.index("title")));
    TRY_ASSIGN(website, row.text(row.index("website")));
    std::string category;
    // Only the absence of the column is tolerated and gives an empty category. A NULL in an
    // existing column is still an error; last_used_at below works the same way with 0 as its
    // default.
    if (auto col = row.index("category")) {
      TRY_ASSIGN(value, row.text(col));
      category = value;
    }
    TRY_ASSIGN(username, row.blob(row.index("username")));
    TRY_ASSIGN(password, row.blob(row.index("password")));
    TRY_ASSIGN(notes, row.blob(row.index("notes")));
    TRY_ASSIGN(created, row.integer(row.index("created_at")));
    TRY_ASSIGN(updated, row.integer(row.index("updated_at")));
    std::int64_t last_used = 0;
    if (auto col = row.index("last_used_at")) {
      TRY_ASSIGN(value, row.integer(col));
      last_used = value;
    }
    // The duplicate test is part of the insert and compares the six content columns, not the
    // times. An entry that differs only in its notes is therefore added as a separate row, while
    // one that differs only in updated_at is skipped and the present row keeps its times.
    auto stmt = db.prepare_cached(
        "INSERT INTO password_entries (title, category, website, username, password, notes, created_at, updated_at, last_used_at) "
        "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9 WHERE NOT EXISTS (SELECT 1 FROM password_entries WHERE title = ?1 "
        "AND category = ?2 AND website = ?3 AND username = ?4 AND password = ?5 AND notes = ?6)");
    if (!stmt) return std::unexpected(legacy_db_message(stmt.error()));
    // The text values fill ?1 to ?3 and the rest is bound by number. After the first failure the
    // remaining binds are skipped and that error is reported.
    Result<void> bound = stmt->bind_all(title, category, website);
    if (bound) bound = stmt->bind_blob(4, username);
    if (bound) bound = stmt->bind_blob(5, password);
    if (bound) bound = stmt->bind_blob(6, notes);
    if (bound) bound = stmt->bind(7, created);
    if (bound) bound = stmt->bind(8, updated);
    if (bound) bound = stmt->bind(9, last_used);
    if (!bound) return std::unexpected(legacy_db_message(bound.error()));
    if (auto r = stmt->run(); !r) return std::unexpected(legacy_db_message(r.error()));
    return {};
  });
}

// Matches groups by trimmed name and returns old id to new id. If old groups 7 and 9 are both
// called "Work" and the current database has "Work" as 3, the map holds 7 to 3 and 9 to 3. The
// table name is put into the SQL text because names cannot be bound as parameters, so it must come
// from a constant in the code.
Result<LegacyIdMap> merge_groups(Database& db, Database& old_db, const std::string& table) {
  LegacyIdMap map;
  auto done = for_each_row(old_db, fmt::format("SELECT id, name, created_at FROM {}", table), [&](const OldRow& row) -> Result<void> {
    TRY_ASSIGN(old_id, row.integer(0));
    TRY_ASSIGN(name, row.text(1));
    // Deliberately not unwrapped: an unreadable time is replaced by the current time below and
    // does not stop the merge.
    auto created = row.integer(2);
    std::string trimmed = trim_white_space(name);
    // A nameless group gets no map entry, so its members end up without a group.
    if (trimmed.empty()) return {};
    TRY_ASSIGN(existing, legacy_find_id(db, fmt::format("SELECT id FROM {} WHERE name = ?1", table), trimmed));
    if (existing) {
      map[old_id] = *existing;
      return {};
    }
    if (auto r = run(db, fmt::format("INSERT INTO {} (name, created_at) VALUES (?1, ?2)", table), trimmed,
                     created ? *created : now_unix_ms());
        !r)
      return r;
    // Must be read directly after the insert, before another insert on this connection changes it.
    map[old_id] = db.last_insert_rowid();
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return map;
}

// Turns a failed read, whether from a missing column, a wrong type or a forbidden NULL, into the
// fallback. A NULL read through one of the nullable readers is a success and stays an empty
// optional.
template <typename T>
T or_default(const Result<T>& value, T fallback) {
  return value ? *value : fallback;
}

// Only the content is required; other columns fall back to defaults, so files with fewer columns
// can be merged. A row already present is left as it is, including its pin and favorite marks, and
// does not count as added.
Result<std::uint64_t> merge_history(Database& db, Database& old_db, const LegacyIdMap& favorites) {
  std::uint64_t added = 0;
  // Oldest first, so that new rows are inserted in time order. Of several old rows with the same
  // content, the oldest is the one kept.
  auto done = for_each_row(old_db, "SELECT * FROM clipboard_history ORDER BY created_at ASC", [&](const OldRow& row) -> Result<void> {
    TRY_ASSIGN(content, row.text(row.index("content")));
    if (trim_white_space(content).empty()) return {};
    // Computed from the content rather than taken from the old row, so the lookup compares hashes
    // made in the same way.
    std::string hash = sha256_hex(content);
    TRY_ASSIGN(existing, legacy_find_id(db, "SELECT id FROM clipboard_history WHERE content_hash = ?1 LIMIT 1", hash));
    if (existing) return {};
    std::string type = or_default(row.text(row.index("content_type")), std::string("text"));
    auto preview = or_default(row.nullable_text(row.index("preview")), std::optional<std::string>());
    // Reached both when the column is missing and when its value is NULL. An empty preview text is
    // kept.
    if (!preview) preview = legacy_preview_text(type, content);
    auto group = or_default(row.nullable_int(row.index("favorite_group_id")), std::optional<std::int64_t>());
    if (auto r = run(db,
                     "INSERT INTO clipboard_history (content, content_hash, content_type, preview, source_app, created_at, "
                     "is_pinned, is_favorite, thumb, favorite_group_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                     content, hash, type, preview,
                     or_default(row.nullable_text(row.index("source_app")), std::optional<std::string>()),
                     or_default(row.integer(row.index("created_at")), now_unix_ms()),
                     or_default(row.integer(row.index("is_pinned")), std::int64_t{0}),
                     or_default(row.integer(row.index("is_favorite")), std::int64_t{0}),
                     or_default(row.nullable_text(row.index("thumb")), std::optional<std::string>()), legacy_map_id(favorites, group));
        !r)
      return r;
    ++added;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return added;
}

// A snippet is a duplicate only when content and title both match exactly; the same content under
// another title is added.
Result<void> merge_snippets(Database& db, Database& old_db, const LegacyIdMap& groups) {
  return for_each_row(old_db, "SELECT * FROM snippets", [&](const OldRow& row) -> Result<void> {
    TRY_ASSIGN(content, row.text(row.index("content")));
    if (trim_white_space(content).empty()) return {};
    std::string title = or_default(row.text(row.index("title")), std::string());
    TRY_ASSIGN(existing, legacy_find_id(db, "SELECT id FROM snippets WHERE content = ?1 AND title = ?2 LIMIT 1", content, title));
    if (existing) return {};
    auto group = or_default(row.nullable_int(row.index("group_id")), std::optional<std::int64_t>());
    return run(db, "INSERT INTO snippets (group_id, title, content, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)",
               legacy_map_id(groups, group), title, content, or_default(row.integer(row.index("created_at")), now_unix_ms()),
               or_default(row.integer(row.index("updated_at")), now_unix_ms()));
  });
}

// Collects all folders first and hands them to the JSON import in the shape it expects. A child
// row may come before its parent, and that import already resolves parents in any order, including
// cycles.
Result<LegacyIdMap> merge_note_folders(Database& db, Database& old_db) {
  Json folders = Json::array();
  auto done = for_each_row(old_db, "SELECT id, parent_id, name, created_at FROM note_folders", [&](const OldRow& row) -> Result<void> {
    TRY_ASSIGN(id, row.integer(0));
    TRY_ASSIGN(parent, row.nullable_int(1));
    TRY_ASSIGN(name, row.text(2));
    TRY_ASSIGN(created, row.integer(3));
    // A top-level folder is written as JSON null, which the import reads as no parent.
    folders.push_back({{"id", id}, {"parent_id", parent ? Json(*parent) : Json(nullptr)}, {"name", name}, {"created_at", created}});
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return import_legacy_note_folders(db, Json{{"noteFolders", folders}});
}

Result<void> merge_notes(Database& db, Database& old_db, const LegacyIdMap& folders) {
  return for_each_row(old_db, "SELECT * FROM notes", [&](const OldRow& row) -> Result<void> {
    // A folder id that is unknown or was not taken over becomes NULL, so the note is kept at the
    // top level.
    auto folder = legacy_map_id(folders, or_default(row.nullable_int(row.index("folder_id")), std::optional<std::int64_t>()));
    std::string title = or_default(row.text(row.index("title")), std::string());
    TRY_ASSIGN(content, row.text(row.index("content")));
    // A note is dropped only if title and content are both blank; a title alone is enough to keep
    // it.
    if (trim_white_space(title).empty() && trim_white_space(content).empty()) return {};
    TRY_ASSIGN(existing, legacy_find_id(db, "SELECT id FROM notes WHERE title = ?1 AND content = ?2 LIMIT 1", title, content));
    if (existing) return {};
    return run(db, "INSERT INTO notes (folder_id, title, content, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)", folder,
               title, content, or_default(row.integer(row.index("created_at")), now_unix_ms()),
               or_default(row.integer(row.index("updated_at")), now_unix_ms()));
  });
}

// Returns the number of added history rows only; other tables do not enter the count.
Result<std::uint64_t> merge_tables(Database& db, Database& old_db) {
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error().message);
  if (legacy_table_exists(old_db, "note_images"))
    if (auto r = merge_note_images(db, old_db); !r) return std::unexpected(r.error());
  if (legacy_table_exists(old_db, "password_entries"))
    if (auto r = merge_passwords(db, old_db); !r) return std::unexpected(r.error());
  // These maps stay empty when their table is missing, and the rows merged later then get no group
  // or folder.
  LegacyIdMap favorites, snippet_groups, folders;
  if (legacy_table_exists(old_db, "favorite_groups")) {
    TRY_ASSIGN(map, merge_groups(db, old_db, "favorite_groups"));
    favorites = std::move(map);
  }
  if (legacy_table_exists(old_db, "snippet_groups")) {
    TRY_ASSIGN(map, merge_groups(db, old_db, "snippet_groups"));
    snippet_groups = std::move(map);
  }
  std::uint64_t added = 0;
  if (legacy_table_exists(old_db, "clipboard_history")) {
    TRY_ASSIGN(count, merge_history(db, old_db, favorites));
    added = count;
  }
  if (legacy_table_exists(old_db, "snippets"))
    if (auto r = merge_snippets(db, old_db, snippet_groups); !r) return std::unexpected(r.error());
  if (legacy_table_exists(old_db, "note_folders")) {
    TRY_ASSIGN(map, merge_note_folders(db, old_db));
    folders = std::move(map);
  }
  if (legacy_table_exists(old_db, "notes"))
    if (auto r = merge_notes(db, old_db, folders); !r) return std::unexpected(r.error());
  // Reached only when no merge has failed. Each earlier return leaves the transaction uncommitted.
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().message);
  return added;
}

#undef TRY_ASSIGN

}  // namespace

// A query that fails is answered like a missing table. The name is compared exactly, including
// case.
bool legacy_table_exists(Database& old_db, const std::string& table) {
  auto stmt = old_db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt || !stmt->bind_all(table)) return false;
  auto row = stmt->step();
  return row && *row;
}

std::expected<std::uint64_t, std::string> merge_legacy_portable_db(Database& db, const std::filesystem::path& old_path) {
  auto old_db = Database::open(path_to_utf8(old_path), SQLITE_OPEN_READONLY);
  // Second attempt for a file that does not open read-only. The flag does not include creation, so
  // a missing file is not made, and the merge itself only runs SELECT on this connection.
  if (!old_db) old_db = Database::open(path_to_utf8(old_path), SQLITE_OPEN_READWRITE);
  if (!old_db) return std::unexpected(old_db.error().message);
  auto result = merge_tables(db, *old_db);
  // The statements on the old database lived inside the merge functions and are gone by now.
  // Closing after the result is stored covers success and failure alike.
  old_db->close();
  return result;
}

}  // namespace vexlo
