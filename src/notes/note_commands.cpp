/*
 * Creates, edits, lists and deletes notes and the folders that hold them, in the database shared
 * through AppState. Commands that write do their checks and statements under one hold of the lock,
 * then send "notes-data-changed" after letting it go. A note's updated_at doubles as its version:
 * update_note raises it with each write and can compare it with the value the caller last saw.
 * Folders form a tree through parent_id, with null for the root, and save_note_folder refuses a
 * move that would close a loop. Failures come back as text, either a business message or a
 * database error.
 */
#include "notes/note_commands.hpp"

#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "core/settings_snapshot.hpp"
#include "core/state.hpp"
#include "desktop/main_window.hpp"
#include "notes/notes_json.hpp"
#include "storage/rows.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

using namespace notes_detail;

constexpr std::string_view kNotesChanged = "notes-data-changed";

OrderedJson folder_json(const NoteFolderRecord& folder) {
  OrderedJson out;
  out["id"] = folder.id;
  write_json_opt_i64_field(out, "parent_id", folder.parent_id);
  out["name"] = folder.name;
  out["created_at"] = folder.created_at;
  return out;
}

// The first column of the first row of a one-parameter query as an optional integer; none without a row.
DbResult<std::optional<std::optional<std::int64_t>>> query_opt_i64(Database& db, std::string_view sql, std::int64_t id) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(id); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // A missing row gives an empty outer optional, while a row holding NULL gives a full outer one
  // around an empty inner one. Callers depend on telling the two apart.
  if (!*row) {
    stmt->reset();
    return std::optional<std::optional<std::int64_t>>();
  }
  // Read before the reset, because SQLite column values do not outlive it. The error is looked at
  // afterwards, so the cached statement is reset on both paths.
  auto value = row_get_opt_i64(*stmt, 0);
  stmt->reset();
  if (!value) return std::unexpected(value.error());
  return std::optional<std::optional<std::int64_t>>(*value);
}

// The note's updated_at, or none when no note has the id. A NULL there is an error rather than "no
// note", since a version is needed to compare against.
DbResult<std::optional<std::int64_t>> stored_note_version(Database& db, std::int64_t id) {
  auto value = query_opt_i64(db, "SELECT updated_at FROM notes WHERE id = ?1", id);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<std::int64_t>();
  if (!**value) return std::unexpected(format_db_error("Invalid column type Null at index: 0, name: updated_at"));
  return std::optional<std::int64_t>(***value);
}

// Emits to every open window except `skip_label`; refused deliveries are dropped.
void emit_notes_changed_except(const fw::AppHandle& app, const std::string& skip_label) {
  for (const auto& [label, window] : collect_webview_windows(app)) {
    if (label == skip_label) continue;
    (void)app.emit_to(label, std::string(kNotesChanged), nullptr);
  }
}

// What a save hands back: the row's id and the version now stored, which the window can send as
// expected_updated_at with its next edit.
struct SavedNote {
  std::int64_t id = 0;
  std::int64_t updated_at = 0;
};

// Writes the given fields alone; an empty outer optional leaves its column as it is. The caller
// must keep the database locked throughout, because the version is read first and the UPDATE
// relies on it.
std::expected<SavedNote, std::string> update_note(Database& db, const NoteInput& input, std::int64_t id,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<std::string>& content,
                                                  const std::optional<std::optional<std::int64_t>>& folder,
                                                  std::int64_t now) {
  auto stored = stored_note_version(db, id);
  if (!stored) return fail(stored.error());
  std::int64_t version = now;
  if (*stored) {
    // The new version is above the stored one even if the clock went back: stored 1000 with now
    // 900 gives 1001, with now 5000 gives 5000. At the 64-bit maximum it stays put, as adding one
    // would overflow.
    const std::int64_t next = **stored == std::numeric_limits<std::int64_t>::max() ? **stored : **stored + 1;
    version = std::max(now, next);
  }

  std::vector<std::string> assignments;
  std::vector<SqlValue> params;
  if (title) {
    // An edit may leave the title out but not blank it; automatic titles are for new notes.
    std::string trimmed = trim_white_space(*title);
    if (trimmed.empty()) return fail(business("便签名称不能为空"));
    assignments.emplace_back("title = ?");
    params.emplace_back(std::move(trimmed));
  }
  if (content) {
    assignments.emplace_back("content = ?");
    params.emplace_back(*content);
  }
  if (folder) {
    assignments.emplace_back("folder_id = ?");
    // An empty inner optional is bound as NULL, which moves the note to the root.
    params.emplace_back(*folder ? SqlValue(**folder) : SqlValue(nullptr));
  }
  // With no field to write, the stored version is returned unchanged, so the note does not look
  // edited to other windows.
  if (assignments.empty()) {
    auto again = stored_note_version(db, id);
    if (!again) return fail(again.error());
    if (!*again) return fail(business("便签不存在或已被删除"));
    return SavedNote{id, **again};
  }
  // The placeholders are bare "?", numbered by position. Values must therefore be pushed in the
  // order the SQL names them: fields, updated_at, id, then the expected version.
  assignments.emplace_back("updated_at = ?");
  params.emplace_back(version);
  params.emplace_back(id);
  // Just fixed column names are joined into the text; the values are bound, so user text does not
  // become SQL.
  std::string sql = "UPDATE notes SET " + fmt::format("{}", fmt::join(assignments, ", "));
  if (input.expected_updated_at) {
    params.emplace_back(*input.expected_updated_at);
    sql += " WHERE id = ? AND updated_at = ?";
  } else {
    sql += " WHERE id = ?";
  }
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  // SQLite numbers parameters from 1, hence i + 1.
  for (std::size_t i = 0; i < params.size(); ++i)
    if (auto bound = bind_sql_value(*stmt, static_cast<int>(i + 1), params[i]); !bound) return fail(bound.error());
  auto changed = stmt->run();
  if (!changed) return fail(changed.error());
  if (*changed > 0) return SavedNote{id, version};
  // No row changed, either because the id is gone or because the expected version did not match.
  // Looking the id up again, still under the same lock, picks the right message.
  auto exists = find_note_id(db, id);
  if (!exists) return fail(exists.error());
  if (*exists) return fail(business("便签冲突：该便签已在其他窗口被修改"));
  return fail(business("便签不存在或已被删除"));
}

// Needed beside from_chars, which would accept a leading minus sign and stop quietly at the first
// non-digit. Empty text counts as no number.
bool all_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Inserts a note, filling in what is left out: a missing or blank title becomes the day's next
// automatic one, missing content becomes empty text, and a missing folder means the root.
std::expected<SavedNote, std::string> create_note(Database& db, const std::optional<std::string>& title,
                                                  const std::optional<std::string>& content,
                                                  const std::optional<std::optional<std::int64_t>>& folder,
                                                  std::int64_t now) {
  std::string final_title = title ? trim_white_space(*title) : std::string();
  if (final_title.empty()) {
    auto automatic = next_auto_note_title(db, local_date_prefix(now));
    if (!automatic) return fail(automatic.error());
    final_title = std::move(*automatic);
  }
  const std::optional<std::int64_t> folder_id = folder ? *folder : std::nullopt;
  // ?4 is used for both times, so a new note starts with created_at equal to updated_at.
  auto done = db.execute(
      "INSERT INTO notes (folder_id, title, content, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4)", folder_id,
      final_title, content.value_or(std::string()), now);
  if (!done) return fail(done.error());
  // The row id belongs to the connection's latest insert, so it must be read before the lock is
  // released.
  return SavedNote{db.last_insert_rowid(), now};
}

}  // namespace

std::string local_date_prefix(std::int64_t unix_ms) {
  // local_time is given seconds, so the milliseconds are dropped. A note made just after local
  // midnight gets the new day's prefix, whatever the UTC date.
  std::tm local = local_time(unix_ms / 1000);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%y%m%d", &local);
  return buffer;
}

std::expected<std::string, std::string> next_auto_note_title(Database& db, const std::string& prefix) {
  // Only titles made of the prefix and digits alone take part: a title the user wrote that merely
  // starts with the date and a digit ("2612157号会议") is not a number of the day and must not stop
  // every untitled note from being created.
  auto stmt = db.prepare_cached(
      "SELECT title FROM notes WHERE title GLOB ?1 AND NOT SUBSTR(title, ?2) GLOB '*[^0-9]*' "
      "ORDER BY CAST(SUBSTR(title, ?2) AS INTEGER) DESC LIMIT 1");
  if (!stmt) return fail(stmt.error());
  // SUBSTR counts from 1, so a six-character prefix makes ?2 equal 7, the first character after
  // it. The pattern asks for at least one digit there. Sorting by the integer puts 1000 above 999,
  // which text order would not.
  if (auto bound = stmt->bind_all(prefix + "[0-9]*", static_cast<std::int64_t>(prefix.size() + 1)); !bound)
    return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  std::int64_t number = 0;
  if (*row) {
    auto title = row_get_text(*stmt, 0);
    stmt->reset();
    if (!title) return fail(title.error());
    // The min keeps substr from throwing should the title be shorter than the prefix.
    std::string_view rest = std::string_view(*title).substr(std::min(prefix.size(), title->size()));
    std::int64_t highest = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), highest);
    // Digits only, so a failed read is a number past the signed 64-bit range.
    if (!all_ascii_digits(rest) || ec != std::errc() || end != rest.data() + rest.size() ||
        highest == std::numeric_limits<std::int64_t>::max())
      return fail(business("便签自动编号已超出范围，请指定名称"));
    // One above the highest number, so gaps left by deleted notes are not filled: 261215000 and
    // 261215007 lead to 261215008. The check above has ruled out overflow.
    number = highest + 1;
  } else {
    stmt->reset();
  }
  // Three digits is a minimum width: a day starts at 000, and 999 is followed by 1000.
  return fmt::format("{}{:03}", prefix, number);
}

namespace note_commands {

// Creates a note when no id is given and edits one otherwise. Declaring the result outside the
// locked block lets the lock go before any window is told.
CommandResult save_note(const CommandContext& context, const CommandArgs& args) {
  if (context.window_label.empty()) return fail("current webview is not a WebviewWindow");
  const auto& input = args.record<NoteInput>("input");
  auto state = context.app.state<AppState>();
  std::expected<SavedNote, std::string> saved;
  {
    // One hold covers the folder check, the choice of an automatic title and the write, so two
    // saves cannot pick the same number.
    auto db = state->db.lock();
    std::optional<std::string> title, content;
    for (auto [field, out] : {std::pair{&input.title, &title}, std::pair{&input.content, &content}}) {
      // An explicit null counts as left out for title and content, unlike for the folder below.
      if (!*field || (*field)->is_null()) continue;
      if (!(*field)->is_string()) return fail(business("便签名称和内容必须是文本"));
      *out = (*field)->get<std::string>();
    }
    // Outer optional: folder given; inner: the folder or the root.
    std::optional<std::optional<std::int64_t>> folder;
    if (input.folder_id) {
      const Json& value = *input.folder_id;
      if (value.is_null()) {
        // emplace fills the outer optional with an empty inner one, meaning "move to the root".
        // Assigning nullopt would empty the outer one and leave the folder as it was.
        folder.emplace(std::nullopt);
      } else {
        auto id = decode_i64(value);
        if (!id) return fail(business("文件夹参数无效"));
        if (auto exists = ensure_referenced_row_exists(*db, ReferencedTable::NoteFolders, *id, "文件夹"); !exists)
          return fail(exists.error());
        folder.emplace(*id);
      }
    }
    const std::int64_t now = now_unix_ms();
    saved = input.id ? update_note(*db, input, *input.id, title, content, folder, now)
                     : create_note(*db, title, content, folder, now);
  }
  if (!saved) return fail(std::move(saved.error()));
  // The calling window is skipped because it learns the id and version from the answer.
  emit_notes_changed_except(context.app, context.window_label);
  OrderedJson out;
  out["id"] = saved->id;
  out["updatedAt"] = saved->updated_at;
  return out;
}

CommandResult get_notes(const CommandContext& context, const CommandArgs&) {
  auto state = context.app.state<AppState>();
  // The lock lasts for this statement; the JSON is built from the returned list after it is
  // released.
  auto notes = list_notes(*state->db.lock());
  if (!notes) return fail(notes.error());
  OrderedJson out = OrderedJson::array();
  for (const auto& note : *notes) out.push_back(note_json(note));
  return out;
}

CommandResult delete_note(const CommandContext& context, const CommandArgs& args) {
  const std::int64_t id = args.i64("id");
  if (id <= 0) return fail(std::string(kInvalidId));
  auto state = context.app.state<AppState>();
  auto deleted = state->db.lock()->execute("DELETE FROM notes WHERE id = ?1", id);
  if (!deleted) return fail(deleted.error());
  emit_signal_event(context.app, kNotesChanged);
  // False when no row had the id. That is not an error, and the event is sent all the same.
  return OrderedJson(*deleted > 0);
}

// Creates a folder, or renames and moves an existing one. Both parent and name are written each
// time, so an edit that leaves parent_id out puts the folder at the root.
CommandResult save_note_folder(const CommandContext& context, const CommandArgs& args) {
  const auto& input = args.record<NoteFolderInput>("input");
  auto state = context.app.state<AppState>();
  {
    auto db = state->db.lock();
    if (auto exists = ensure_referenced_row_exists(*db, ReferencedTable::NoteFolders, input.parent_id, "父文件夹");
        !exists)
      return fail(exists.error());
    const std::string name = trim_white_space(input.name);
    if (name.empty()) return fail(business("文件夹名称不能为空"));
    if (input.parent_id) {
      // Walks up from the requested parent: meeting the folder itself would make a cycle, and a
      // chain that does not end within the budget is too deep or already loops.
      std::int64_t current = *input.parent_id;
      // The count drops before each read and fails at zero, so a parent chain of 100 folders
      // passes and one of 101 is refused.
      int budget = 101;
      auto stmt = db->prepare("SELECT parent_id FROM note_folders WHERE id = ?1");
      if (!stmt) return fail(stmt.error());
      while (true) {
        // Tested before the read, so a folder named as its own parent is caught at once. With 3
        // inside 2 inside 1, moving 1 under 3 visits 3, 2, then 1 and stops. A new folder has no
        // id and cannot be its own ancestor.
        if (input.id && current == *input.id) return fail(business("不能把文件夹移动到它自身或其子文件夹内"));
        if (--budget == 0) return fail(business("文件夹层级过深或存在循环"));
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        stmt->reset();
        if (auto bound = stmt->bind_all(current); !bound) return fail(bound.error());
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto parent = row_get_opt_i64(*stmt, 0);
        if (!parent) return fail(parent.error());
        if (!*parent) break;
        current = **parent;
      }
    }
    {
      // IS also matches two NULLs, so names at the root are compared too, which "=" would not do.
      // Excluding the folder's own id lets it keep its name; a new folder passes -1.
      auto stmt = db->prepare_cached("SELECT id FROM note_folders WHERE name = ?1 AND parent_id IS ?2 AND id != ?3");
      if (!stmt) return fail(stmt.error());
      if (auto bound = stmt->bind_all(name, input.parent_id, input.id.value_or(-1)); !bound) return fail(bound.error());
      auto taken = stmt->step();
      stmt->reset();
      if (!taken) return fail(taken.error());
      if (*taken) return fail(business(fmt::format("同名文件夹\"{}\"已存在", name)));
    }
    if (input.id) {
      auto changed =
          db->execute("UPDATE note_folders SET parent_id = ?1, name = ?2 WHERE id = ?3", input.parent_id, name, *input.id);
      if (!changed) return fail(changed.error());
      if (*changed == 0) return fail(business("文件夹不存在或已被删除"));
    } else {
      auto done = db->execute("INSERT INTO note_folders (parent_id, name, created_at) VALUES (?1, ?2, ?3)",
                              input.parent_id, name, now_unix_ms());
      if (!done) return fail(done.error());
    }
  }
  emit_signal_event(context.app, kNotesChanged);
  return OrderedJson(nullptr);
}

// Removes one folder but keeps what is in it: subfolders and notes move up to its parent, or to
// the root if it had none. The transaction makes the moves and the delete take effect together.
CommandResult delete_note_folder(const CommandContext& context, const CommandArgs& args) {
  const std::int64_t id = args.i64("id");
  if (id <= 0) return fail(std::string(kInvalidId));
  auto state = context.app.state<AppState>();
  {
    auto db = state->db.lock();
    auto tx = begin_transaction(*db);
    if (!tx) return fail(format_db_error(tx.error()));
    auto parent = query_opt_i64(*db, "SELECT parent_id FROM note_folders WHERE id = ?1", id);
    if (!parent) return fail(parent.error());
    // Just the outer optional is tested: an empty inner one is a folder at the root, which may be
    // deleted.
    if (!*parent) return fail(business("文件夹不存在或已被删除"));
    const std::optional<std::int64_t> new_parent = **parent;
    // Both statements take the new parent first and the old one second, so they share one loop.
    // The notes' updated_at is left alone, so an edit open in a window still matches its expected
    // version.
    for (std::string_view sql : {"UPDATE note_folders SET parent_id = ?1 WHERE parent_id = ?2",
                                 "UPDATE notes SET folder_id = ?1 WHERE folder_id = ?2"}) {
      if (auto done = db->execute(sql, new_parent, id); !done) return fail(done.error());
    }
    if (auto done = db->execute("DELETE FROM note_folders WHERE id = ?1", id); !done) return fail(done.error());
    if (auto committed = tx->commit(); !committed) return fail(format_db_error(committed.error()));
  }
  emit_signal_event(context.app, kNotesChanged);
  return OrderedJson(nullptr);
}

CommandResult get_note_folders(const CommandContext& context, const CommandArgs&) {
  auto state = context.app.state<AppState>();
  // The id settles the order of folders created in the same millisecond.
  return query_json_array(*state->db.lock(), "SELECT * FROM note_folders ORDER BY created_at ASC, id ASC",
                          map_note_folder_row, folder_json);
}

}  // namespace note_commands
}  // namespace vexlo
