/*
 * Carries out the vault commands: listing, reading, saving, deleting, copying and pasting password
 * entries. Each one checks its arguments first, then takes the database lock and answers with JSON
 * or an error text. Lists read only summary columns, so nothing is unprotected for them. Copy and
 * paste load the entry under the lock, release it while the secret is delivered, and take it again
 * to record the use. That record is what the list of recent entries is ordered by.
 */
#include "vault/vault_commands.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/settings_snapshot.hpp"
#include "core/state.hpp"
#include "storage/rows.hpp"
#include "util/text_case.hpp"
#include "util/text.hpp"
#include "vault/entries.hpp"
#include "clipboard/paste.hpp"
#include "clipboard/writer.hpp"
#include "vault/field_crypto.hpp"

namespace vexlo::vault_commands {

namespace {

// Leaves out username, password and notes. The trailing space is needed, since the callers append
// "FROM" directly.
constexpr std::string_view kSummaryColumns = "SELECT id, title, category, website, created_at, updated_at, last_used_at ";

// Limits are meant in characters, not bytes: "密码" counts 2 although it takes six bytes.
// next_code_point moves pos forward.
std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

// Ids are assigned from 1; anything else is refused before the database is asked.
std::expected<void, std::string> check_entry_id(std::int64_t id) {
  if (id <= 0) return std::unexpected(std::string("条目 id 无效"));
  return {};
}

// An empty secret is stored as a zero-length BLOB: binding no bytes would store NULL, which the
// columns refuse.
DbResult<void> bind_secret(Statement& stmt, int pos, const std::vector<std::uint8_t>& blob) {
  if (!blob.empty()) return stmt.bind_blob(pos, blob);
  // A zero-length BLOB is not NULL, and dpapi_decrypt_text reads it back as the empty text.
  if (sqlite3_bind_zeroblob(stmt.handle(), pos, 0) != SQLITE_OK)
    return std::unexpected(format_db_error(sqlite3_errmsg(sqlite3_db_handle(stmt.handle()))));
  return {};
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The first failing check of a save, in the order the user is told about them.
std::expected<void, std::string> check_input(const std::string& title, const std::string& category,
                                             const PasswordEntryInput& input, const std::string& website) {
  // Title, category and website arrive trimmed, while the secrets are checked as typed: a password
  // of spaces alone is accepted, because spaces may belong to it.
  if (title.empty()) return std::unexpected(vault_business_error("名称不能为空"));
  if (code_point_count(title) > 200) return std::unexpected(vault_business_error("名称不能超过 200 个字符"));
  if (has_nul(title)) return std::unexpected(vault_business_error("名称包含无效字符"));
  if (code_point_count(category) > 100 || has_nul(category))
    return std::unexpected(vault_business_error("分类不能超过 100 个字符，且不能包含无效字符"));
  if (input.password.empty()) return std::unexpected(vault_business_error("密码不能为空"));
  if (code_point_count(input.password) > 4096) return std::unexpected(vault_business_error("密码不能超过 4096 个字符"));
  if (has_nul(input.password)) return std::unexpected(vault_business_error("密码包含无效字符"));
  if (code_point_count(input.username) > 1024 || has_nul(input.username))
    return std::unexpected(vault_business_error("用户名不能超过 1024 个字符，且不能包含无效字符"));
  if (code_point_count(website) > 2048 || has_nul(website))
    return std::unexpected(vault_business_error("网址不能超过 2048 个字符，且不能包含无效字符"));
  // A website is optional, and check_entry_website expects text that is not empty.
  if (!website.empty()) {
    if (auto valid = check_entry_website(website); !valid) return valid;
  }
  if (code_point_count(input.notes) > 16384 || has_nul(input.notes))
    return std::unexpected(vault_business_error("备注不能超过 16384 个字符，且不能包含无效字符"));
  return {};
}

// The parameters are bound in the order given, the first as ?1. The lock lives until the function
// returns, so the rows are collected and converted with the connection held.
template <typename... Params>
CommandResult list_summaries(const CommandContext& context, std::string_view sql, const Params&... params) {
  auto state = context.app.state<AppState>();
  auto db = state->db.lock();
  auto stmt = db->prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(params...); !bound) return std::unexpected(bound.error());
  auto rows = collect_rows(*stmt, map_password_summary_row);
  if (!rows) return std::unexpected(rows.error());
  return OrderedJson(*rows);
}

// Loads one entry under the connection's lock; a missing entry is the user's "not found" error.
std::expected<PasswordEntry, std::string> load_entry(AppState& state, std::int64_t id) {
  // The lock ends with this function; the caller gets an entry of its own and can do slow work
  // without holding the database.
  auto db = state.db.lock();
  auto entry = get_password_entry_decrypted(*db, id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::unexpected(vault_business_error("密码条目不存在或已被删除"));
  return std::move(**entry);
}

// Takes the lock itself, so it is called once load_entry has given it back.
std::expected<void, std::string> touch(AppState& state, std::int64_t id) {
  auto db = state.db.lock();
  return touch_password_entry(*db, id);
}

// The steps run from cheap to lasting: arguments, load, empty check, clipboard, and the time stamp
// last, so that a failed write does not count as a use. If the entry is deleted between load and
// stamp, the text is already on the clipboard and the command still reports the entry as missing.
CommandResult copy_field(const CommandContext& context, std::int64_t id, const std::string& field) {
  if (auto valid = check_entry_id(id); !valid) return std::unexpected(valid.error());
  if (field != "username" && field != "password") return std::unexpected(vault_business_error("密码字段参数无效"));
  auto state = context.app.state<AppState>();
  auto entry = load_entry(*state, id);
  if (!entry) return std::unexpected(entry.error());
  const bool username = field == "username";
  // A reference into entry, which makes no further copy of the secret; entry must outlive each use
  // of it.
  const std::string& secret = username ? entry->username : entry->password;
  // Saving allows an empty username, so this is an ordinary case. It is refused here before the
  // clipboard's present content is replaced.
  if (secret.empty()) return std::unexpected(vault_business_error(username ? "该条目没有用户名" : "该条目没有密码"));
  {
    // The database lock is not held while the clipboard is written.
    std::lock_guard paste(paste_lock());
    if (auto written = write_clipboard_item(context.app, secret, std::string("text"), true); !written)
      return std::unexpected(written.error());
  }
  if (auto touched = touch(*state, id); !touched) return std::unexpected(touched.error());
  return OrderedJson(nullptr);
}

}  // namespace

CommandResult get_password_entries(const CommandContext& context, const CommandArgs& args) {
  // An empty category means no filter, the same as an absent one.
  std::optional<std::string> category = args.opt_text("category");
  if (category && category->empty()) category.reset();
  std::optional<std::string> pattern;
  if (auto search = args.opt_text("search")) {
    // " mail " becomes "%mail%", found anywhere in title or website. A search of white space alone
    // leaves the pattern absent and filters nothing.
    std::string trimmed = trim_white_space(*search);
    if (!trimmed.empty()) pattern = "%" + trimmed + "%";
  }
  // The pattern is bound twice: ?2 decides whether the search applies at all and ?3 is what LIKE
  // compares with. The id in the ordering settles entries that share an updated_at.
  return list_summaries(context,
                        std::string(kSummaryColumns) +
                            "FROM password_entries WHERE (?1 IS NULL OR ?1 = '' OR category = ?1) "
                            "AND (?2 IS NULL OR ?2 = '' OR title LIKE ?3 OR website LIKE ?3) "
                            "ORDER BY updated_at DESC, id DESC",
                        category, pattern, pattern);
}

CommandResult get_recent_password_entries(const CommandContext& context, const CommandArgs& args) {
  // Without a limit 5 are returned; 0 or a negative number gives 1, and 100 gives 20.
  const std::int64_t limit = std::clamp<std::int64_t>(args.opt_i64("limit").value_or(5), 1, 20);
  // The condition on last_used_at drops rows where it is 0 or NULL, so an entry that has not been
  // used does not fill up the list.
  return list_summaries(context,
                        std::string(kSummaryColumns) +
                            "FROM password_entries WHERE last_used_at > 0 ORDER BY last_used_at DESC, id DESC LIMIT ?1",
                        limit);
}

CommandResult get_password_entry(const CommandContext& context, const CommandArgs& args) {
  const std::int64_t id = args.i64("id");
  if (auto valid = check_entry_id(id); !valid) return std::unexpected(valid.error());
  auto state = context.app.state<AppState>();
  auto db = state->db.lock();
  auto entry = get_password_entry_decrypted(*db, id);
  if (!entry) return std::unexpected(entry.error());
  // A missing entry answers null here, whereas copying or pasting one is an error.
  if (!*entry) return OrderedJson(nullptr);
  // Converted through to_json, which copies the secrets in clear into the answer; the entry's own
  // copies are wiped when it goes out of scope.
  return OrderedJson(**entry);
}

// An input with an id updates that row, and one without inserts a new row. Either way the answer
// is the summary of the row as it now stands, without its secrets.
CommandResult save_password_entry(const CommandContext& context, const CommandArgs& args) {
  const PasswordEntryInput& input = args.record<PasswordEntryInput>("input");
  if (input.id) {
    if (auto valid = check_entry_id(*input.id); !valid) return std::unexpected(valid.error());
  }
  // The trimmed copies are what is checked, stored and returned, so the summary agrees with the
  // row.
  const std::string title = trim_white_space(input.title);
  const std::string category = trim_white_space(input.category);
  const std::string website = trim_white_space(input.website);
  if (auto valid = check_input(title, category, input, website); !valid) return std::unexpected(valid.error());

  // Every secret is protected before anything is written, so a failure leaves the row unchanged.
  auto username = dpapi_encrypt_text(input.username);
  if (!username) return std::unexpected(username.error());
  auto password = dpapi_encrypt_text(input.password);
  if (!password) return std::unexpected(password.error());
  auto notes = dpapi_encrypt_text(input.notes);
  if (!notes) return std::unexpected(notes.error());

  auto state = context.app.state<AppState>();
  // Taken only after the secrets are protected, so those system calls do not hold up other users
  // of the database. It is kept to the end, so that the stamps read back below belong to the row
  // as this command wrote it.
  auto db = state->db.lock();
  // Read once, so that created_at and updated_at of a new row are equal and the summary repeats
  // the stored value exactly.
  const std::int64_t now = now_unix_ms();
  PasswordEntrySummary summary{.title = title, .category = category, .website = website, .updated_at = now};
  // Shared by both statements, so ?1 to ?7 must mean the same in each. bind_all fills 1 to 3, the
  // secrets go to 4 to 6, and 7 is the time.
  auto bind_fields = [&](Statement& stmt) -> DbResult<void> {
    if (auto r = stmt.bind_all(title, category, website); !r) return r;
    if (auto r = bind_secret(stmt, 4, *username); !r) return r;
    if (auto r = bind_secret(stmt, 5, *password); !r) return r;
    if (auto r = bind_secret(stmt, 6, *notes); !r) return r;
    return stmt.bind(7, now);
  };
  if (input.id) {
    auto stmt = db->prepare_cached(
        "UPDATE password_entries SET title = ?1, category = ?2, website = ?3, username = ?4, password = ?5, "
        "notes = ?6, updated_at = ?7 WHERE id = ?8");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = bind_fields(*stmt); !bound) return std::unexpected(bound.error());
    // Only the UPDATE has an eighth parameter, the row to change.
    if (auto bound = stmt->bind(8, *input.id); !bound) return std::unexpected(bound.error());
    auto changed = stmt->run();
    if (!changed) return std::unexpected(changed.error());
    // An UPDATE that matches no row succeeds in SQL, so the count is the only sign that the entry
    // is gone.
    if (*changed == 0) return std::unexpected(vault_business_error("密码条目不存在或已被删除"));
    summary.id = *input.id;
    // The UPDATE leaves created_at alone, so the summary has to fetch it from the row.
    auto created = password_entry_created_at(*db, summary.id);
    if (!created) return std::unexpected(created.error());
    summary.created_at = *created;
  } else {
    // ?7 appears twice, giving both stamps the same time. last_used_at is not listed and takes the
    // column's default.
    auto stmt = db->prepare_cached(
        "INSERT INTO password_entries (title, category, website, username, password, notes, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = bind_fields(*stmt); !bound) return std::unexpected(bound.error());
    if (auto inserted = stmt->run(); !inserted) return std::unexpected(inserted.error());
    // The row id belongs to the connection's latest insert; the lock still held keeps another
    // insert from coming in between.
    summary.id = db->last_insert_rowid();
    summary.created_at = now;
  }
  // Read back in both cases: an edited entry keeps its earlier use, and a new one has whatever the
  // column's default is.
  auto last_used = password_entry_last_used_at(*db, summary.id);
  if (!last_used) return std::unexpected(last_used.error());
  summary.last_used_at = *last_used;
  return OrderedJson(summary);
}

CommandResult delete_password_entry(const CommandContext& context, const CommandArgs& args) {
  const std::int64_t id = args.i64("id");
  if (auto valid = check_entry_id(id); !valid) return std::unexpected(valid.error());
  auto state = context.app.state<AppState>();
  auto db = state->db.lock();
  auto deleted = db->execute("DELETE FROM password_entries WHERE id = ?1", id);
  if (!deleted) return std::unexpected(deleted.error());
  // True when a row was removed. Deleting an id that does not exist is no error and answers false.
  return OrderedJson(*deleted > 0);
}

CommandResult clear_password_entries(const CommandContext& context, const CommandArgs&) {
  auto state = context.app.state<AppState>();
  {
    // Declared before the transaction and so destroyed after it: the transaction ends while the
    // lock is still held.
    auto db = state->db.lock();
    auto tx = begin_transaction(*db);
    if (!tx) return std::unexpected(format_db_error(tx.error()));
    if (auto deleted = db->execute("DELETE FROM password_entries"); !deleted) {
      finish_transaction(*tx);
      return std::unexpected(deleted.error());
    }
    if (auto committed = tx->commit(); !committed) return std::unexpected(format_db_error(committed.error()));
  }
  // Sent only after the commit, so a failed clear announces nothing, and after the lock is
  // released, so a listener that reads the entries again can take it.
  emit_signal_event(context.app, "passwords-data-cleared");
  return OrderedJson(nullptr);
}

CommandResult copy_password_field(const CommandContext& context, const CommandArgs& args) {
  // The field name is passed on unchecked, as copy_field refuses anything but "username" and
  // "password".
  return copy_field(context, args.i64("id"), args.text("field"));
}

CommandResult copy_password_entry(const CommandContext& context, const CommandArgs& args) {
  return copy_field(context, args.i64("id"), "password");
}

CommandResult paste_password_entry(const CommandContext& context, const CommandArgs& args) {
  const std::int64_t id = args.i64("id");
  if (auto valid = check_entry_id(id); !valid) return std::unexpected(valid.error());
  auto state = context.app.state<AppState>();
  auto entry = load_entry(*state, id);
  if (!entry) return std::unexpected(entry.error());
  // Only the password is ever pasted.
  if (auto pasted = paste_content_to_target(context.app, entry->password, std::string("text"), std::nullopt, true);
      !pasted)
    return std::unexpected(pasted.error());
  // Stamped after the paste, so a failed one does not move the entry up among the recent ones.
  if (auto touched = touch(*state, id); !touched) return std::unexpected(touched.error());
  return OrderedJson(nullptr);
}

}  // namespace vexlo::vault_commands
