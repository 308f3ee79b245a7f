#pragma once
// Import of an earlier native edition's JSON store ("clipboard-data.json") into the current database,
// in one transaction and without duplicates. Also the pieces the old-database merge reuses.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/database.hpp"

namespace vexlo {

inline constexpr std::string_view kLegacyStoreFile = "clipboard-data.json";

using LegacyIdMap = std::unordered_map<std::int64_t, std::int64_t>;

struct LegacyImportCounts {
  std::uint64_t history_added = 0;
  std::uint64_t history_updated = 0;
  std::uint64_t snippets_added = 0;
  std::uint64_t notes_added = 0;
  std::uint64_t images_missing = 0;
};

struct LegacyRecordCounts {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t images_missing = 0;
};

// The folder's store when it reads as JSON in the store's shape (an object with one of the six arrays):
// the earlier edition's own evidence. None otherwise.
std::optional<nlohmann::json> read_recognised_legacy_store(const std::filesystem::path& folder);
// The full paths of the image files that the store's records name (unsafe names left out).
std::vector<std::filesystem::path> legacy_store_image_paths(const std::filesystem::path& folder,
                                                            const nlohmann::json& store);

std::expected<LegacyImportCounts, std::string> import_legacy_json_store(Database& db, const std::filesystem::path& folder);

std::expected<LegacyIdMap, std::string> import_legacy_groups(Database& db, const nlohmann::json& store,
                                                             std::string_view key, std::string_view table);
std::expected<std::uint64_t, std::string> import_legacy_snippets(Database& db, const nlohmann::json& store,
                                                                 const LegacyIdMap& groups);
// Reads the array "noteFolders" of `store`; the tree is rebuilt parents first, matched by name and parent.
std::expected<LegacyIdMap, std::string> import_legacy_note_folders(Database& db, const nlohmann::json& store);
std::expected<std::uint64_t, std::string> import_legacy_notes(Database& db, const nlohmann::json& store,
                                                              const LegacyIdMap& folders);
std::expected<LegacyRecordCounts, std::string> import_legacy_records(Database& db, const nlohmann::json& store,
                                                                     const std::filesystem::path& folder,
                                                                     const LegacyIdMap& favorite_groups);

// "" for images, the files list text for files, else the first 200 code points.
std::string legacy_preview_text(std::string_view content_type, std::string_view content);

// The database's own message of a statement-layer error text ("数据库错误: " removed).
std::string legacy_db_message(const std::string& layer_error);

// The old id's new id; none for an absent id or one the map does not know.
std::optional<std::int64_t> legacy_map_id(const LegacyIdMap& map, std::optional<std::int64_t> old_id);

// The first column of the first row as an id, none without a row; errors carry the database's message.
template <typename... Args>
std::expected<std::optional<std::int64_t>, std::string> legacy_find_id(Database& db, std::string_view sql,
                                                                        const Args&... args) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return std::unexpected(legacy_db_message(stmt.error()));
  if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(legacy_db_message(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(legacy_db_message(row.error()));
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt->handle(), 0));
}

}  // namespace vexlo
