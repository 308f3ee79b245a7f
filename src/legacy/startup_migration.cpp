/*
 * Brings data left by earlier editions into the current data folder and database, then clears the
 * old files away. restore_legacy_backup refills an emptied data folder, legacy_data_dirs lists the
 * folders to search, import_legacy_settings picks up settings, and import_legacy_data loads JSON
 * stores and old databases. The restore has to come before anything writes clipboard.db, because a
 * non-empty database makes it discard the backup. Settings have to come before data, because their
 * result is the flag that permits deletion of old files.
 */
#include "legacy/startup_migration.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "util/file_tree.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "desktop/process_paths.hpp"
#include "legacy/db_merge.hpp"
#include "legacy/evidence.hpp"
#include "legacy/json_import.hpp"
#include "legacy/leftovers.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"
#include "util/json_parse.hpp"

namespace vexlo {

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxLegacySettingsBytes = 524'288;
// An old settings file must lead the current one by at least this much: 1 second newer is ignored,
// 2 seconds newer replaces it.
constexpr auto kSettingsNewerBy = std::chrono::seconds(2);

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// False when the earlier settings file is unreadable, too large, or not a settings object (another
// program's file of that name must never become this program's settings).
bool acceptable_settings(const fs::path& source) {
  std::error_code ec;
  auto size = fs::file_size(source, ec);
  // The size is checked before reading, so an oversized file is never loaded; exactly 524,288
  // bytes still passes.
  if (ec || size > kMaxLegacySettingsBytes) return false;
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = parse_json(text);
  return !doc.is_discarded() && is_settings_document(doc);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

void restore_legacy_backup(const fs::path& data_dir) {
  if (detect_portable_mode()) return;
  auto temp = platform::get_env("TEMP");
  if (!temp) return;
  fs::path backup = path_from_utf8(*temp) / "Vexlo-legacy-data-backup";
  std::error_code ec;
  if (!fs::is_directory(backup, ec)) return;
  // A missing database sets the error code and an empty one has size 0; both lead to the restore
  // below. Any content means the folder is in use, and copying over it could replace current data.
  auto db_size = fs::file_size(data_dir / "clipboard.db", ec);
  if (!ec && db_size > 0) {
    fs::remove_all(backup, ec);
    return;
  }
  if (copy_dir_recursive(backup, data_dir)) {
    write_log(LogLevel::Warn, "[legacy] 检测到旧版卸载删除了数据目录，已从安装器备份恢复");
    fs::remove_all(backup, ec);
  } else {
    write_log(LogLevel::Error, "[legacy] 旧版数据备份恢复失败，备份保留在临时目录");
  }
}

// One folder under any spelling, short (8.3) names included.
static bool same_folder(const fs::path& a, const fs::path& b) {
  return same_path(platform::long_path_name(a), platform::long_path_name(b));
}

std::vector<fs::path> legacy_data_dirs(const fs::path& data_dir) {
  return legacy_data_dirs(data_dir, platform::current_exe_path().parent_path());
}

std::vector<fs::path> legacy_data_dirs(const fs::path& data_dir, const fs::path& exe_dir) {
  // The current folder comes first, so a JSON store lying in it is imported before those of other
  // folders. In portable mode it is the only one searched.
  std::vector<fs::path> dirs{data_dir};
  if (detect_portable_mode()) return dirs;
  std::vector<fs::path> candidates;
  auto local = platform::get_env("LOCALAPPDATA");
  if (local) candidates.push_back(path_from_utf8(*local) / "Vexlo" / "legacy-exe-data");
  // The program's own places above and below are the edition's by where they are; a "data" folder
  // beside the executable may be anybody's, and counts only while it holds the edition's data.
  if (!exe_dir.empty() && holds_legacy_data(exe_dir / "data")) candidates.push_back(exe_dir / "data");
  // When the executable's folder is itself named "vexlo" in any case, this location is not added
  // by position alone; its "data" folder then has to pass the content test above.
  if (local && ascii_lower(path_to_utf8(exe_dir.filename())) != "vexlo") candidates.push_back(path_from_utf8(*local) / "Vexlo" / "data");
  for (const auto& dir : candidates) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec) || same_folder(dir, data_dir)) continue;
    bool seen = false;
    // Two candidates can be the same folder spelled differently, and it must be imported only
    // once.
    for (const auto& d : dirs) seen = seen || same_folder(d, dir);
    if (!seen) dirs.push_back(dir);
  }
  return dirs;
}

std::optional<fs::file_time_type> file_modified_time(const fs::path& path) {
  std::error_code ec;
  auto time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return time;
}

bool import_legacy_settings(const fs::path& data_dir) { return import_legacy_settings(data_dir, legacy_data_dirs(data_dir)); }

// Returns false when a file was refused or could not be copied; an older source that is merely
// passed over is no failure.
bool import_legacy_settings(const fs::path& data_dir, const std::vector<fs::path>& folders) {
  bool ok = true;
  const fs::path target = data_dir / "settings.json";
  for (const auto& folder : folders) {
    if (same_folder(folder, data_dir)) continue;
    const fs::path source = folder / "settings.json";
    if (!is_file(source)) continue;
    // Read anew for each folder, so a later folder competes with settings that an earlier one has
    // just put in place. With no current file, any acceptable source is taken.
    auto target_time = file_modified_time(target);
    if (target_time) {
      auto source_time = file_modified_time(source);
      if (!source_time || *source_time - *target_time < kSettingsNewerBy) continue;
    }
    if (!acceptable_settings(source)) {
      write_log(LogLevel::Warn, "[legacy-data] 旧版设置无效或过大，已保留当前设置与旧源文件");
      ok = false;
      continue;
    }
    // Staged in the same folder so that the rename swaps in a complete file; a copy that breaks
    // off leaves the current settings untouched.
    const fs::path staging = data_dir / "settings.migrating.json";
    std::error_code ec;
    fs::copy_file(source, staging, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(staging, target, ec);
    if (!ec) {
      write_log(LogLevel::Info, fmt::format("[legacy-data] 已迁移旧版设置: {}", path_to_utf8(source)));
    } else {
      remove_quietly(staging);
      write_log(LogLevel::Warn, fmt::format("[legacy-data] 旧版设置迁移失败: {}", path_to_utf8(source)));
      ok = false;
    }
  }
  return ok;
}

bool import_legacy_data(Database& db, const fs::path& data_dir, bool legacy_settings_ok) {
  return import_legacy_data(db, data_dir, legacy_data_dirs(data_dir), legacy_settings_ok);
}

bool import_legacy_data(Database& db, const fs::path& data_dir, const std::vector<fs::path>& folders, bool legacy_settings_ok) {
  // The settings result is carried into the return value, but deletions below test
  // legacy_settings_ok itself, so one folder's failure does not stop the cleanup of another.
  bool ok = legacy_settings_ok;
  bool imported_any = false;
  for (const auto& folder : folders) {
    const bool current = same_folder(folder, data_dir);
    const fs::path store = folder / kLegacyStoreFile;
    const fs::path old_db = folder / "clipboard.db";
    if (is_file(store)) {
      auto counts = import_legacy_json_store(db, folder);
      if (counts) {
        imported_any = true;
        write_log(LogLevel::Info,
                  fmt::format("[legacy-data] 已迁移原生版数据：{}（历史 +{} / 更新 {}，常用语 +{}，便签 +{}）", path_to_utf8(store),
                              counts->history_added, counts->history_updated, counts->snippets_added, counts->notes_added));
        if (counts->images_missing > 0) {
          write_log(LogLevel::Warn, fmt::format("[legacy-data] 有 {} 条图片记录缺少文件或缩略图，旧数据文件已保留以便手动恢复",
                                                counts->images_missing));
          // The records are already imported at this point; only the cleanup is withheld, and the
          // caller learns that something remains.
          ok = false;
        } else if (legacy_settings_ok) {
          // For a folder other than the current one this also deletes settings.json, hence the
          // condition on the settings step.
          remove_legacy_leftovers(folder, current);
        }
      } else {
        write_log(LogLevel::Error, fmt::format("[legacy-data] 原生版数据迁移失败，文件已保留: {} ({})", path_to_utf8(store), counts.error()));
        ok = false;
      }
    }
    // In the current folder this name is the live database, which must be neither merged into
    // itself nor deleted.
    if (!current && is_file(old_db)) {
      auto added = merge_legacy_portable_db(db, old_db);
      if (added) {
        if (*added > 0) {
          imported_any = true;
          write_log(LogLevel::Info, fmt::format("[legacy-data] 已合并旧版便携数据库：{}（历史 +{}）", path_to_utf8(old_db), *added));
        }
        if (legacy_settings_ok) {
          remove_quietly(old_db);
          // += appends to the file name without a separator, giving "clipboard.db-wal", SQLite's
          // companion file.
          remove_quietly(fs::path(old_db) += "-wal");
          remove_quietly(fs::path(old_db) += "-shm");
        }
      } else {
        write_log(LogLevel::Warn, fmt::format("[legacy-data] 旧版便携数据库合并失败，文件已保留: {} ({})", path_to_utf8(old_db), added.error()));
        ok = false;
      }
    }
    std::error_code ec;
    // Runs once neither source is left, including folders that held only settings. After a store
    // import the folder could not go while clipboard.db was still in it; this second pass can
    // remove it.
    if (legacy_settings_ok && !current && !fs::exists(store, ec) && !fs::exists(old_db, ec)) remove_legacy_leftovers(folder, false);
  }
  if (imported_any) write_log(LogLevel::Info, "[legacy-data] 旧版数据迁移完成");
  return ok;
}

}  // namespace vexlo
