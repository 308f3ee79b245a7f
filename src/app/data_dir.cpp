/*
 * Chooses the folder that holds the application's data and moves data from older places into it. A
 * portable build takes its folder from the environment or the executable's place and migrates
 * nothing. Otherwise the current folder wins if it already holds data, then the older installed
 * folder, then one beside the executable. A failed migration is logged and the old folder stays in
 * use, so existing data remains reachable.
 */
#include "app/data_dir.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "desktop/process_paths.hpp"
#include "legacy/evidence.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "util/path_text.hpp"

namespace vexlo {
namespace fs = std::filesystem;

namespace {

bool is_regular_file_no_follow(const fs::path& path) {
  std::error_code ec;
  // Looks at the entry itself, so a symbolic link with the expected name does not count. On an
  // error the type is not regular, which gives false.
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

}  // namespace

bool is_data_dir(const fs::path& dir) {
  return is_regular_file_no_follow(dir / "clipboard.db") || is_regular_file_no_follow(dir / "settings.json");
}

bool migrate_data_dir(const fs::path& source, const fs::path& target) {
  if (same_path(source, target)) return false;
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return false;
  fs::path parent = target.parent_path();
  if (parent.empty()) return false;
  fs::create_directories(parent, ec);
  if (ec) return false;

  fs::file_status target_status = fs::status(target, ec);
  if (!ec && fs::exists(target_status)) {
    if (!fs::is_directory(target_status)) return false;
    fs::directory_iterator listing(target, ec);
    if (ec || listing != fs::directory_iterator()) return false;
    // Closes the folder handle before the removal, since Windows can refuse to remove a folder
    // that is still open.
    listing = fs::directory_iterator();
    fs::remove(target, ec);
    if (ec) return false;
  }

  // Placed beside the target so that the final rename stays within one folder and a half-finished
  // copy never appears under the target's name.
  fs::path staging = parent / "data.migrating";
  fs::remove_all(staging, ec);  // leftover of an interrupted earlier attempt

  fs::rename(source, target, ec);
  if (!ec) return true;
  // Typically another volume: copy, then move the complete copy into place; the source stays.
  if (copy_dir_recursive(source, staging)) {
    fs::rename(staging, target, ec);
    if (!ec) return true;
  }
  fs::remove_all(staging, ec);
  return false;
}

fs::path resolve_data_dir_from(const std::optional<fs::path>& exe_dir) {
  if (detect_portable_mode()) {
    std::optional<std::string> base = platform::get_env("VEXLO_PORTABLE_DIR");
    if (!base) base = platform::get_env("PORTABLE_EXECUTABLE_DIR");
    // Without a known executable folder this falls back to the current working directory.
    if (!base) return (exe_dir ? *exe_dir : fs::path(".")) / "data";
    return path_from_utf8(*base) / "data";
  }

  std::optional<std::string> appdata = platform::get_env("APPDATA");
  std::optional<std::string> root = platform::get_env("LOCALAPPDATA");
  if (!root) root = appdata;
  fs::path fresh = (root ? path_from_utf8(*root) : fs::path(".")) / "Vexlo" / "data";
  // Existing data here ends the search, so older folders are not touched again after a successful
  // migration.
  if (is_data_dir(fresh)) return fresh;

  if (appdata) {
    fs::path old = path_from_utf8(*appdata) / "morlind" / "data";
    if (is_data_dir(old)) {
      if (migrate_data_dir(old, fresh)) {
        write_log(LogLevel::Info, fmt::format("[paths] 已将安装版数据从 {} 迁移到 {}", path_to_utf8(old), path_to_utf8(fresh)));
        return fresh;
      }
      write_log(LogLevel::Error, fmt::format("[paths] 安装版数据迁移失败，暂时继续使用旧目录: {}", path_to_utf8(old)));
      // The data is still in the old folder, and the next start tries the migration again as long
      // as the new one holds none.
      return old;
    }
  }

  if (exe_dir) {
    // A "data" folder beside the executable is taken over only when it holds an earlier edition's data:
    // a user's own folder of that name must not become the data folder.
    fs::path side = *exe_dir / "data";
    if (is_data_dir(side) && holds_legacy_data(side)) {
      if (migrate_data_dir(side, fresh)) {
        write_log(LogLevel::Info, fmt::format("[paths] 已将旧版 exe 旁数据迁移到 {}", path_to_utf8(fresh)));
        return fresh;
      }
      write_log(LogLevel::Warn, fmt::format("[paths] exe 旁数据迁移失败，保留源目录: {}", path_to_utf8(side)));
      return side;
    }
  }
  return fresh;
}

fs::path resolve_data_dir() {
  fs::path exe = platform::current_exe_path();
  std::optional<fs::path> exe_dir;
  if (!exe.empty() && exe.has_parent_path()) exe_dir = exe.parent_path();
  return resolve_data_dir_from(exe_dir);
}

}  // namespace vexlo
