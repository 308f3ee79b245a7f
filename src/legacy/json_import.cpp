/*
 * Brings the earlier edition's JSON store into the current database. The import reads the file,
 * checks its shape and only then begins a transaction. Groups and folders go in before the
 * snippets, notes and records that refer to them, because their imports return the maps from old
 * to new ids. Entries are matched with present rows by content or name, so a known one is not
 * inserted twice. Several helpers take plain JSON or a database and serve other callers as well.
 */
#include "legacy/json_import.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include "core/clock.hpp"
#include "clipboard/files_content.hpp"
#include "util/path_text.hpp"
#include "util/text_case.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"
#include "util/json_parse.hpp"

namespace vexlo {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// An array under one of these keys is what identifies a store, both for recognition and for the
// shape check.
constexpr std::string_view kStoreKeys[] = {"records", "favoriteGroups", "snippetGroups", "snippets", "noteFolders", "notes"};
// Bounds the recursion of import_legacy_folder. Only folders not yet resolved count, as the map is
// consulted first.
constexpr std::size_t kMaxFolderChain = 100;

// A missing field, another type and an empty string all give no value, so a value_or fallback
// covers the three. Text of blanks only is returned and has to be tested separately.
std::optional<std::string> text_field(const Json& element, const char* key) {
  auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

// Reads numbers leniently: true gives 1, 12.9 gives 12, and values beyond the 64-bit range are
// clamped to its ends. Strings, null and NaN give no value.
std::optional<std::int64_t> integer_field(const Json& element, const char* key) {
  auto it = element.find(key);
  if (it == element.end()) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  // Tested before the general integer case, which is true for unsigned values as well and would
  // not clamp them.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    double value = std::trunc(it->get<double>());
    if (std::isnan(value)) return std::nullopt;
    // The literal rounds to 2^63 as a double, the first value that no longer fits. Casting it or
    // anything larger would be undefined, hence >= and not >.
    if (value >= 9223372036854775807.0) return kMax;
    if (value <= -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

// Returns a reference into `store`, so the store must outlive its use. The static empty array lets
// callers loop without testing whether the key exists.
const Json& array_field(const Json& store, std::string_view key) {
  static const Json kEmpty = Json::array();
  auto it = store.find(key);
  return it != store.end() && it->is_array() ? *it : kEmpty;
}

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

// Returns the id of the new row, read directly after the insert, before another one changes it.
template <typename... Args>
std::expected<std::int64_t, std::string> insert_row(Database& db, std::string_view sql, const Args&... args) {
  auto done = db.execute(sql, args...);
  if (!done) return std::unexpected(legacy_db_message(done.error()));
  return db.last_insert_rowid();
}

struct LegacyFolder {
  // An id of the old store, not of the database. It may name a folder that is not in the store.
  std::optional<std::int64_t> parent;
  std::string name;
  std::int64_t created_at = 0;
};

// Creates a folder after its parents, by recursion, and returns its new id. An unknown folder
// gives no id, so a child of a missing parent moves to the top level. `chain` holds the old ids
// whose parents are still being resolved. With 1 below 2 and 2 below 1, starting at 1 reaches 1
// again, which gives 2 no parent; 2 is then created at the top and 1 below it.
std::expected<std::optional<std::int64_t>, std::string> import_legacy_folder(Database& db, std::int64_t old_id,
                                                                             const std::map<std::int64_t, LegacyFolder>& folders,
                                                                             LegacyIdMap& map, std::set<std::int64_t>& chain) {
  // First of all tests, so that a folder reached from several children is created once.
  if (auto it = map.find(old_id); it != map.end()) return std::optional<std::int64_t>(it->second);
  auto folder = folders.find(old_id);
  if (folder == folders.end()) return std::optional<std::int64_t>();
  // Fails when 101 ids are already waiting, so 101 unresolved folders in a row still pass and the
  // next one ends the import.
  if (chain.size() > kMaxFolderChain) return std::unexpected(std::string("旧版文件夹层级过深，已保留源数据"));
  if (!chain.insert(old_id).second) return std::optional<std::int64_t>();  // a cycle of parents
  std::optional<std::int64_t> parent;
  if (folder->second.parent) {
    auto resolved = import_legacy_folder(db, *folder->second.parent, folders, map, chain);
    if (!resolved) return resolved;
    parent = *resolved;
  }
  chain.erase(old_id);
  // IS rather than =, because a comparison with NULL by = is never true and top-level folders
  // would be created anew at each import.
  auto existing = legacy_find_id(db, "SELECT id FROM note_folders WHERE name = ?1 AND parent_id IS ?2 LIMIT 1", folder->second.name, parent);
  if (!existing) return std::unexpected(existing.error());
  std::int64_t new_id;
  if (*existing) {
    new_id = **existing;
  } else {
    auto inserted = insert_row(db, "INSERT INTO note_folders (parent_id, name, created_at) VALUES (?1, ?2, ?3)", parent,
                               folder->second.name, folder->second.created_at);
    if (!inserted) return std::unexpected(inserted.error());
    new_id = *inserted;
  }
  map[old_id] = new_id;
  return std::optional<std::int64_t>(new_id);
}

// Judged by the extension alone, without regard to ASCII case; an unknown or missing one is taken
// as PNG.
std::string image_mime(const fs::path& file) {
  std::string ext = ascii_lower(path_to_utf8(file.extension()));
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".gif") return "image/gif";
  if (ext == ".bmp") return "image/bmp";
  return "image/png";
}

// The full path of a record's image file; none when the name is unsafe or empty.
std::optional<fs::path> image_file_path(const fs::path& folder, std::string name) {
  // Both separators are accepted in the old names, so the rest only has to deal with one.
  for (char& c : name)
    if (c == '/') c = '\\';
  // Refuses two dots anywhere, not just as a segment of its own: "a..b.png" is turned down too.
  if (name.find("..") != std::string::npos) return std::nullopt;
  fs::path relative;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('\\', start);
    // The last segment ends with the text; `start` then becomes size + 1 and the loop stops. Empty
    // segments are skipped, so "/img//1.png" becomes img and 1.png below the folder.
    if (end == std::string::npos) end = name.size();
    if (end > start) relative /= name.substr(start, end - start);
    start = end + 1;
  }
  if (relative.empty()) return std::nullopt;
  return folder / relative;
}

// The image file of a record as a data URL; none when the name is unsafe or the file cannot be read.
std::optional<std::string> read_image_file(const fs::path& folder, std::string name) {
  auto path = image_file_path(folder, std::move(name));
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return "data:" + image_mime(*path) + ";base64," + base64_encode(bytes);
}

std::expected<Json, std::string> read_store(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("读取失败: {}", std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::string("读取失败: I/O error"));
  // Checked before parsing, so that wrongly encoded text gets its own message.
  if (!is_valid_utf8(text)) return std::unexpected(std::string("读取失败: stream did not contain valid UTF-8"));
  auto store = read_json(text);
  if (!store) return std::unexpected(fmt::format("JSON 解析失败: {}", store.error().message));
  return std::move(*store);
}

// Runs before anything is written. At least one known key must hold an array, and every known key
// that is present must be an array of objects. A store with "notes" as an array and "records" as
// null is therefore refused, while a missing key is fine.
std::expected<void, std::string> check_shape(const Json& store) {
  if (!store.is_object()) return std::unexpected(std::string("JSON 顶层不是对象"));
  bool any = false;
  for (auto key : kStoreKeys) {
    auto it = store.find(key);
    any = any || (it != store.end() && it->is_array());
  }
  if (!any) return std::unexpected(std::string("未识别的数据结构，已保留原文件"));
  for (auto key : kStoreKeys) {
    auto it = store.find(key);
    if (it == store.end()) continue;
    if (!it->is_array()) return std::unexpected(fmt::format("旧数据 {} 不是数组，已保留源文件", key));
    for (const auto& element : *it) {
      if (!element.is_object()) return std::unexpected(fmt::format("旧数据 {} 包含无效条目，已保留源文件", key));
      // The import would treat a wrong type here as a missing text and drop or alter the entry, so
      // such a store is refused as a whole. Null is accepted as missing.
      for (const char* field : {"content", "title", "name"}) {
        auto value = element.find(field);
        if (value != element.end() && !value->is_string() && !value->is_null())
          return std::unexpected(fmt::format("旧数据 {}.{} 类型无效，已保留源文件", key, field));
      }
    }
  }
  return {};
}

}  // namespace

// Less strict than check_shape: one known array is enough and the entries are not looked at. A
// store recognised here can still be refused by the import. Read and parse failures give no value,
// without a reason.
std::optional<Json> read_recognised_legacy_store(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_regular_file(folder / kLegacyStoreFile, ec)) return std::nullopt;
  auto store = read_store(folder / kLegacyStoreFile);
  if (!store || !store->is_object()) return std::nullopt;
  for (auto key : kStoreKeys) {
    auto it = store->find(key);
    if (it != store->end() && it->is_array()) return std::move(*store);
  }
  return std::nullopt;
}

// Lists the paths the records name, whether or not the files exist, and may contain repeats. It
// works on unchecked stores, hence the tests for array and object.
std::vector<fs::path> legacy_store_image_paths(const fs::path& folder, const Json& store) {
  std::vector<fs::path> paths;
  auto records = store.find("records");
  if (records == store.end() || !records->is_array()) return paths;
  for (const auto& element : *records) {
    if (!element.is_object()) continue;
    if (auto name = text_field(element, "image_file"))
      if (auto path = image_file_path(folder, *name)) paths.push_back(std::move(*path));
  }
  return paths;
}

// Removes the prefix of the database layer, if present, leaving the bare message; other texts pass
// unchanged.
std::string legacy_db_message(const std::string& layer_error) {
  constexpr std::string_view kPrefix = "数据库错误: ";
  return layer_error.starts_with(kPrefix) ? layer_error.substr(kPrefix.size()) : layer_error;
}

// No old id and an unknown old id both give no value, which is stored as NULL. An old id is never
// passed on, as it could belong to a different row in the current database.
std::optional<std::int64_t> legacy_map_id(const LegacyIdMap& map, std::optional<std::int64_t> old_id) {
  if (!old_id) return std::nullopt;
  auto it = map.find(*old_id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::string legacy_preview_text(std::string_view content_type, std::string_view content) {
  if (content_type == "image") return {};
  if (content_type == "files") return files_preview_text(content);
  // Counted in code points, not bytes, so the cut does not split a character.
  return first_code_points(content, 200);
}

// Returns old id to new id, matching by trimmed name. Two old groups of the same name end up as
// one, with both ids pointing to it.
std::expected<LegacyIdMap, std::string> import_legacy_groups(Database& db, const Json& store, std::string_view key,
                                                             std::string_view table) {
  LegacyIdMap map;
  const std::string find_sql = fmt::format("SELECT id FROM {} WHERE name = ?1", table);
  const std::string insert_sql = fmt::format("INSERT INTO {} (name, created_at) VALUES (?1, ?2)", table);
  for (const auto& element : array_field(store, key)) {
    auto name = text_field(element, "name");
    if (!name) continue;
    std::string trimmed = trim_white_space(*name);
    if (trimmed.empty()) continue;
    auto existing = legacy_find_id(db, find_sql, trimmed);
    if (!existing) return std::unexpected(existing.error());
    std::int64_t new_id;
    if (*existing) {
      new_id = **existing;
    } else {
      auto inserted = insert_row(db, insert_sql, trimmed, integer_field(element, "created_at").value_or(now_unix_ms()));
      if (!inserted) return std::unexpected(inserted.error());
      new_id = *inserted;
    }
    // A group without an id is still created, but nothing can refer to it.
    if (auto old_id = integer_field(element, "id")) map[*old_id] = new_id;
  }
  return map;
}

// Content and title together identify a snippet. Because earlier inserts are visible to the
// lookup, repeats within the store are skipped too.
std::expected<std::uint64_t, std::string> import_legacy_snippets(Database& db, const Json& store, const LegacyIdMap& groups) {
  std::uint64_t added = 0;
  for (const auto& element : array_field(store, "snippets")) {
    std::string content = text_field(element, "content").value_or("");
    if (blank(content)) continue;
    std::string title = text_field(element, "title").value_or("");
    auto existing = legacy_find_id(db, "SELECT id FROM snippets WHERE content = ?1 AND title = ?2 LIMIT 1", content, title);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) continue;
    std::int64_t created = integer_field(element, "created_at").value_or(now_unix_ms());
    // A snippet without an update time counts as last changed when it was created.
    std::int64_t updated = integer_field(element, "updated_at").value_or(created);
    auto inserted = insert_row(db,
                               "INSERT INTO snippets (group_id, title, content, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                               legacy_map_id(groups, integer_field(element, "group_id")), title, content, created, updated);
    if (!inserted) return std::unexpected(inserted.error());
    ++added;
  }
  return added;
}

// Gathers all folders before creating one, since a child may be listed before its parent. Entries
// without an id or a name are left out, and of two with the same id the later one wins.
std::expected<LegacyIdMap, std::string> import_legacy_note_folders(Database& db, const Json& store) {
  std::map<std::int64_t, LegacyFolder> folders;
  for (const auto& element : array_field(store, "noteFolders")) {
    auto id = integer_field(element, "id");
    auto name = text_field(element, "name");
    if (!id || !name) continue;
    folders[*id] = LegacyFolder{integer_field(element, "parent_id"), *name,
                                integer_field(element, "created_at").value_or(now_unix_ms())};
  }
  LegacyIdMap map;
  for (const auto& [id, folder] : folders) {
    // A fresh chain for each starting folder; the map is shared, so folders made on the way up are
    // not made again.
    std::set<std::int64_t> chain;
    if (auto done = import_legacy_folder(db, id, folders, map, chain); !done) return std::unexpected(done.error());
  }
  return map;
}

std::expected<std::uint64_t, std::string> import_legacy_notes(Database& db, const Json& store, const LegacyIdMap& folders) {
  std::uint64_t added = 0;
  for (const auto& element : array_field(store, "notes")) {
    std::string title = text_field(element, "title").value_or("");
    std::string content = text_field(element, "content").value_or("");
    // Either part is enough to keep a note, unlike snippets, which need content.
    if (blank(title) && blank(content)) continue;
    auto existing = legacy_find_id(db, "SELECT id FROM notes WHERE title = ?1 AND content = ?2 LIMIT 1", title, content);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) continue;
    std::int64_t created = integer_field(element, "created_at").value_or(now_unix_ms());
    std::int64_t updated = integer_field(element, "updated_at").value_or(created);
    auto inserted = insert_row(db,
                               "INSERT INTO notes (folder_id, title, content, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                               legacy_map_id(folders, integer_field(element, "folder_id")), title, content, created, updated);
    if (!inserted) return std::unexpected(inserted.error());
    ++added;
  }
  return added;
}

// Images are stored as data URLs in the content column. The text comes from the record itself,
// else from the image file, else from the thumbnail; an image with none of these is counted as
// missing and skipped.
std::expected<LegacyRecordCounts, std::string> import_legacy_records(Database& db, const Json& store, const fs::path& folder,
                                                                     const LegacyIdMap& favorite_groups) {
  LegacyRecordCounts counts;
  for (const auto& element : array_field(store, "records")) {
    std::string type = text_field(element, "content_type").value_or("text");
    std::string content = text_field(element, "content").value_or("");
    std::optional<std::string> thumb = text_field(element, "thumb");
    if (type == "image" && blank(content)) {
      if (auto file = text_field(element, "image_file"))
        if (auto data = read_image_file(folder, *file)) content = std::move(*data);
      if (blank(content) && thumb) content = *thumb;
    }
    if (blank(content)) {
      if (type == "image") ++counts.images_missing;
      continue;
    }
    // Taken after an image has been filled in, so that it covers the content actually stored.
    // Before that, images kept in files would all have blank content.
    std::string hash = sha256_hex(content);
    std::optional<std::int64_t> group = legacy_map_id(favorite_groups, integer_field(element, "favorite_group_id"));
    // Reduced to 0 or 1, which the MAX and the "?3 = 1" test of the update below rely on.
    std::int64_t pinned = integer_field(element, "is_pinned").value_or(0) != 0 ? 1 : 0;
    std::int64_t favorite = integer_field(element, "is_favorite").value_or(0) != 0 ? 1 : 0;
    auto existing = legacy_find_id(db, "SELECT id FROM clipboard_history WHERE content_hash = ?1 LIMIT 1", hash);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) {
      // Merges into the present row without taking anything away: a mark set on either side stays
      // set, the group changes only if the old record is a favorite with a known group, and a
      // thumbnail is filled in only where none exists. COALESCE is needed because SQLite's MAX of
      // several values is NULL as soon as one of them is.
      auto updated = db.execute(
          "UPDATE clipboard_history SET is_pinned = MAX(COALESCE(is_pinned, 0), ?2), "
          "is_favorite = MAX(COALESCE(is_favorite, 0), ?3), "
          "favorite_group_id = CASE WHEN ?3 = 1 AND ?4 IS NOT NULL THEN ?4 ELSE favorite_group_id END, "
          "thumb = CASE WHEN (thumb IS NULL OR thumb = '') AND ?5 IS NOT NULL THEN ?5 ELSE thumb END WHERE id = ?1",
          **existing, pinned, favorite, group, thumb);
      if (!updated) return std::unexpected(legacy_db_message(updated.error()));
      // Counts every match, even if the update changed no value. A record repeated within the
      // store is counted here as well, since its first copy is already inserted.
      ++counts.updated;
      continue;
    }
    std::optional<std::string> preview = text_field(element, "preview");
    auto inserted = insert_row(db,
                               "INSERT INTO clipboard_history (content, content_hash, content_type, preview, source_app, "
                               "created_at, is_pinned, is_favorite, thumb, favorite_group_id) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                               content, hash, type, preview.value_or(legacy_preview_text(type, content)),
                               text_field(element, "source_app"), integer_field(element, "created_at").value_or(now_unix_ms()),
                               pinned, favorite, thumb, group);
    if (!inserted) return std::unexpected(inserted.error());
    ++counts.added;
  }
  return counts;
}

// The counts are returned only after the commit has succeeded. An error from an earlier step
// leaves before it, so the store is taken over as a whole or not at all.
std::expected<LegacyImportCounts, std::string> import_legacy_json_store(Database& db, const fs::path& folder) {
  auto store = read_store(folder / kLegacyStoreFile);
  if (!store) return std::unexpected(store.error());
  if (auto shape = check_shape(*store); !shape) return std::unexpected(shape.error());
  // Begun after reading and checking, so a bad file never starts a transaction.
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(format_begin_error(tx.error()));
  auto favorites = import_legacy_groups(db, *store, "favoriteGroups", "favorite_groups");
  if (!favorites) return std::unexpected(favorites.error());
  auto snippet_groups = import_legacy_groups(db, *store, "snippetGroups", "snippet_groups");
  if (!snippet_groups) return std::unexpected(snippet_groups.error());
  auto snippets = import_legacy_snippets(db, *store, *snippet_groups);
  if (!snippets) return std::unexpected(snippets.error());
  auto folders = import_legacy_note_folders(db, *store);
  if (!folders) return std::unexpected(folders.error());
  auto notes = import_legacy_notes(db, *store, *folders);
  if (!notes) return std::unexpected(notes.error());
  // Needs only the favorites map, and the folder as well, because image files are looked up
  // relative to it.
  auto records = import_legacy_records(db, *store, folder, *favorites);
  if (!records) return std::unexpected(records.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(format_commit_error(committed.error()));
  return LegacyImportCounts{records->added, records->updated, *snippets, *notes, records->images_missing};
}

}  // namespace vexlo
