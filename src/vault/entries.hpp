#pragma once
// Vault entries as the commands see them: one entry with its secrets in clear, the row operations the
// commands share, and the website check. Every function taking a Database expects its lock held.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/ui_records.hpp"
#include "storage/database.hpp"

namespace vexlo {

// One entry with its secrets in clear; lives for one command only and is never cached or logged.
struct PasswordEntry {
  std::int64_t id = 0;
  std::string title;
  std::string category;
  std::string username;
  std::string password;
  std::string website;
  std::string notes;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  PasswordEntry() = default;
  PasswordEntry(const PasswordEntry&) = default;
  PasswordEntry& operator=(const PasswordEntry&) = default;
  PasswordEntry(PasswordEntry&&) = default;
  PasswordEntry& operator=(PasswordEntry&&) = default;
  ~PasswordEntry();  // wipes the secrets
};

// {"id","title","category","username","password","website","notes","createdAt","updatedAt"}.
void to_json(OrderedJson& out, const PasswordEntry& entry);

// "BusinessError: " + the message.
std::string vault_business_error(std::string_view message);

// None when no row has the id; a database or unprotection text on failure.
std::expected<std::optional<PasswordEntry>, std::string> get_password_entry_decrypted(Database& db, std::int64_t id);
// One time stamp of an existing row; a missing row is a database error.
DbResult<std::int64_t> password_entry_created_at(Database& db, std::int64_t id);
DbResult<std::int64_t> password_entry_last_used_at(Database& db, std::int64_t id);
// Records that a field of the entry was just copied or pasted.
std::expected<void, std::string> touch_password_entry(Database& db, std::int64_t id);
// For a trimmed, non-empty website: an http(s) address, or a domain that is one after "https://".
std::expected<void, std::string> check_entry_website(std::string_view website);

}  // namespace vexlo
