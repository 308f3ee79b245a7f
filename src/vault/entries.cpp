/*
 * Reads vault rows and turns their protected columns into clear text, stamps their use, and checks
 * website input. A load steps one cached statement, copies the row out, resets the statement and
 * then hands over an entry whose destructor wipes its secrets. Database and unprotection errors
 * pass through as they are, while mistakes the user can mend carry the prefix from
 * vault_business_error.
 */
#include "vault/entries.hpp"

#include <sodium.h>

#include "core/clock.hpp"
#include "storage/rows.hpp"
#include "util/url.hpp"
#include "util/wipe.hpp"
#include "vault/field_crypto.hpp"

namespace vexlo {

namespace {

// The SQL must take the id as ?1 and select one integer column. A row that is not there counts as
// an error, since callers ask about a row they know to exist.
DbResult<std::int64_t> single_stamp(Database& db, std::string_view sql, std::int64_t id) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, id); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(format_db_error("Query returned no rows"));
  auto value = row_get_i64(*stmt, 0);
  stmt->reset();
  // The value was taken before the reset, because a reset statement no longer stands on a row.
  return value;
}

}  // namespace

// Also runs for moved-from entries: moving a short string can leave its characters in the source,
// and wipe_text zeroes the full capacity whatever the length. Title, category and website are not
// treated as secrets.
PasswordEntry::~PasswordEntry() {
  wipe_text(username);
  wipe_text(password);
  wipe_text(notes);
}

void to_json(OrderedJson& out, const PasswordEntry& entry) {
  constexpr std::size_t kMembers = 9;
  // It has to be an object before the reserve below, as get_ref throws when the value holds
  // another type.
  out = OrderedJson::object();
  // An ordered object that grows copies its members into new room and frees the old copies unwiped,
  // secrets included: it gets room for all of them (kMembers, one per line below) before the first.
  out.get_ref<OrderedJson::object_t&>().reserve(kMembers);
  out["id"] = entry.id;
  out["title"] = entry.title;
  out["category"] = entry.category;
  out["username"] = entry.username;
  out["password"] = entry.password;
  out["website"] = entry.website;
  out["notes"] = entry.notes;
  out["createdAt"] = entry.created_at;
  out["updatedAt"] = entry.updated_at;
}

std::string vault_business_error(std::string_view message) { return "BusinessError: " + std::string(message); }

// Three outcomes: an error text, an empty optional when no row has the id, or the entry. Callers
// decide whether a missing row is an error.
std::expected<std::optional<PasswordEntry>, std::string> get_password_entry_decrypted(Database& db, std::int64_t id) {
  auto stmt = db.prepare_cached(
      "SELECT id, title, category, website, username, password, notes, created_at, updated_at "
      "FROM password_entries WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, id); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<PasswordEntry>();

  PasswordEntry entry;
  // A lambda, so that each failure inside it returns to one place, where the statement is reset
  // before the error goes out.
  auto read = [&]() -> std::expected<void, std::string> {
    // Column numbers count from 0 in the order of the SELECT list, which differs from the member
    // order of PasswordEntry; a change to the list must be followed here.
    auto row_id = row_get_i64(*stmt, 0);
    auto title = row_get_text(*stmt, 1);
    auto category = row_get_text(*stmt, 2);
    auto website = row_get_text(*stmt, 3);
    auto username = row_get_blob(*stmt, 4);
    auto password = row_get_blob(*stmt, 5);
    auto notes = row_get_blob(*stmt, 6);
    auto created = row_get_i64(*stmt, 7);
    auto updated = row_get_i64(*stmt, 8);
    if (!row_id) return std::unexpected(row_id.error());
    if (!title) return std::unexpected(title.error());
    if (!category) return std::unexpected(category.error());
    if (!website) return std::unexpected(website.error());
    if (!username) return std::unexpected(username.error());
    if (!password) return std::unexpected(password.error());
    if (!notes) return std::unexpected(notes.error());
    if (!created) return std::unexpected(created.error());
    if (!updated) return std::unexpected(updated.error());
    entry.id = *row_id;
    entry.title = std::move(*title);
    entry.category = std::move(*category);
    entry.website = std::move(*website);
    entry.created_at = *created;
    entry.updated_at = *updated;
    // The first secret that cannot be unprotected ends the load; the rest are not tried.
    auto user = dpapi_decrypt_text(*username);
    if (!user) return std::unexpected(user.error());
    // Should the password or the notes fail after this, entry is destroyed on the way out and its
    // destructor wipes the username.
    entry.username = std::move(*user);
    auto pass = dpapi_decrypt_text(*password);
    if (!pass) return std::unexpected(pass.error());
    entry.password = std::move(*pass);
    auto note = dpapi_decrypt_text(*notes);
    if (!note) return std::unexpected(note.error());
    entry.notes = std::move(*note);
    return {};
  };
  auto done = read();
  stmt->reset();
  if (!done) return std::unexpected(done.error());
  return std::optional<PasswordEntry>(std::move(entry));
}

DbResult<std::int64_t> password_entry_created_at(Database& db, std::int64_t id) {
  return single_stamp(db, "SELECT created_at FROM password_entries WHERE id = ?1", id);
}

DbResult<std::int64_t> password_entry_last_used_at(Database& db, std::int64_t id) {
  return single_stamp(db, "SELECT last_used_at FROM password_entries WHERE id = ?1", id);
}

// Writes last_used_at only, so using an entry does not alter updated_at. No changed row means that
// the id does not exist, for instance because the entry was deleted after it was loaded.
std::expected<void, std::string> touch_password_entry(Database& db, std::int64_t id) {
  auto changed = db.execute("UPDATE password_entries SET last_used_at = ?1 WHERE id = ?2", now_unix_ms(), id);
  if (!changed) return std::unexpected(changed.error());
  if (*changed == 0) return std::unexpected(vault_business_error("密码条目不存在或已被删除"));
  return {};
}

std::expected<void, std::string> check_entry_website(std::string_view website) {
  const std::string candidate =
      website.find("://") != std::string_view::npos ? std::string(website) : "https://" + std::string(website);
  auto url = parse_url(candidate);
  if (!url) return std::unexpected(vault_business_error("网址格式无效，请填写域名或 http(s) 链接"));
  if ((url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
    return std::unexpected(vault_business_error("网址仅支持 http(s) 链接"));
  return {};
}

}  // namespace vexlo
