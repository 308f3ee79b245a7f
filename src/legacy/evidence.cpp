/*
 * Decides from file contents whether a folder holds the earlier edition's data, either a
 * recognised JSON store or a database with the history table. A file that cannot be read or opened
 * counts as no evidence.
 */
#include "legacy/evidence.hpp"

#include <array>
#include <fstream>

#include "legacy/db_merge.hpp"
#include "legacy/json_import.hpp"
#include "util/path_text.hpp"

namespace vexlo {

namespace fs = std::filesystem;

bool holds_legacy_store(const fs::path& folder) { return read_recognised_legacy_store(folder).has_value(); }

bool holds_legacy_database(const fs::path& folder) {
  const fs::path file = folder / "clipboard.db";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  // The header first, so that no other file is ever opened as a database.
  static constexpr std::string_view kHeader{"SQLite format 3\0", 16};
  std::array<char, 16> head{};
  std::ifstream in(file, std::ios::binary);
  if (!in.read(head.data(), head.size()) || std::string_view(head.data(), head.size()) != kHeader) return false;
  in.close();
  auto db = Database::open(path_to_utf8(file), SQLITE_OPEN_READONLY);
  if (!db) return false;
  // An SQLite file of another program passes the header test too; the table tells them apart.
  bool found = legacy_table_exists(*db, "clipboard_history");
  db->close();
  return found;
}

bool holds_legacy_data(const fs::path& folder) { return holds_legacy_store(folder) || holds_legacy_database(folder); }

}  // namespace vexlo
