#pragma once
// Merge of an old portable build's "clipboard.db" into the current database, in one transaction.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "storage/database.hpp"

namespace vexlo {

// The number of history rows added, or the error text; the old file is only read.
std::expected<std::uint64_t, std::string> merge_legacy_portable_db(Database& db, const std::filesystem::path& old_path);
bool legacy_table_exists(Database& old_db, const std::string& table);

}  // namespace vexlo
