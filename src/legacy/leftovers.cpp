#include "legacy/leftovers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "legacy/json_import.hpp"
#include "util/file_io.hpp"
#include "util/json_parse.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

namespace fs = std::filesystem;

// Every removal is logged with its path, so that a user can tell what went and from where.
void log_removed(const fs::path& path, const std::error_code& ec) {
  if (!ec) {
    write_log(LogLevel::Info, fmt::format("[legacy] 已删除旧版残留: {}", path_to_utf8(path)));
  } else {
    write_log(LogLevel::Warn, fmt::format("[legacy] 旧版残留删除失败: {} ({})", path_to_utf8(path), ec.message()));
  }
}

void remove_file_if_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  fs::remove(path, ec);
  log_removed(path, ec);
}

std::string lower_name(const fs::path& path) { return ascii_lower(path_to_utf8(path.filename())); }

// Entries of a folder whose ASCII-lower-cased name begins with one of the prefixes.
template <typename Each>
void for_prefixed_entries(const fs::path& folder, std::initializer_list<std::string_view> prefixes, Each each) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = lower_name(it->path());
    for (auto prefix : prefixes) {
      if (name.starts_with(prefix)) {
        each(it->path());
        break;
      }
    }
  }
}

constexpr std::int64_t kMaxSettingsBytes = 524'288;

using EditionFile = std::function<bool(const fs::path&)>;

// A folder the earlier edition kept its files in. It goes whole only when everything in it is a file
// the edition wrote; otherwise only those files go and the rest of the folder stays with a warning,
// since what else is there was put there by someone else.
void tidy_edition_folder(const fs::path& dir, const EditionFile& written_by_edition) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  std::vector<fs::path> own;
  bool foreign = false;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) {
      foreign = true;  // an entry that cannot be read is not known to be the edition's
      break;
    }
    std::error_code tc;
    if (it->is_directory(tc) && !it->is_symlink(tc)) continue;
    if (it->is_regular_file(tc) && !it->is_symlink(tc) && written_by_edition(it->path())) {
      own.push_back(it->path());
    } else {
      foreign = true;
    }
  }
  if (!foreign) {
    fs::remove_all(dir, ec);
    log_removed(dir, ec);
    return;
  }
  for (const auto& file : own) {
    std::error_code rc;
    fs::remove(file, rc);
    log_removed(file, rc);
  }
  write_log(LogLevel::Warn, fmt::format("[legacy] 跳过无法确认归属的目录: {}", path_to_utf8(dir)));
}

bool nothing_known(const fs::path&) { return false; }

// The log files the edition wrote: its day files (with their rotated ".1"), helper logs.
bool edition_log_file(const fs::path& file) {
  static const std::regex kDayLog(R"(app-\d{4}-\d{2}-\d{2}\.log(\.1)?)");
  std::string name = lower_name(file);
  return std::regex_match(name, kDayLog) || name.starts_with("helper-") || name.starts_with("logshelper-");
}

bool edition_preview_file(const fs::path& file) { return path_to_utf8(file.filename()).starts_with("剪贴板图片-"); }

bool is_settings_file(const fs::path& file) {
  std::string text;
  if (read_regular_file(file, kMaxSettingsBytes, text) != ReadOutcome::Text) return false;
  auto json = parse_json(text);
  return !json.is_discarded() && is_settings_document(json);
}

}  // namespace

std::error_code remove_owned_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::make_error_code(std::errc::is_a_directory);
  if (fs::remove(path, ec)) return {};
  // Nothing removed and no error: there was no such file.
  return ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
}

void remove_legacy_leftovers(const fs::path& folder, bool keep) {
  std::error_code ec;
  // The image files the store names are the edition's own; read their names before the store goes.
  std::vector<fs::path> store_images;
  if (auto store = read_recognised_legacy_store(folder)) store_images = legacy_store_image_paths(folder, *store);
  std::vector<std::string> image_keys;
  for (const auto& path : store_images) image_keys.push_back(ascii_lower(path_to_utf8(path.lexically_normal())));
  auto named_by_store = [&](const fs::path& file) {
    return std::ranges::find(image_keys, ascii_lower(path_to_utf8(file.lexically_normal()))) != image_keys.end();
  };

  remove_file_if_file(folder / "clipboard-data.json");
  tidy_edition_folder(folder / "images", named_by_store);
  for (const char* name : {"thumbs", "updates", "bin"}) tidy_edition_folder(folder / name, nothing_known);
  for (const char* name : {"helper.json", "helper-launch.json", "tray.png", "secondary.flag", "clipboard-data.json.tmp",
                           "settings.json.tmp"})
    remove_file_if_file(folder / name);
  if (!keep) remove_file_if_file(folder / "pending-update-install.json");
  std::vector<fs::path> doomed;
  for_prefixed_entries(folder, {"logshelper-", "clipboard-data.json.corrupt", "settings.json.corrupt"},
                       [&](const fs::path& p) { doomed.push_back(p); });
  for (const auto& p : doomed) remove_file_if_file(p);
  if (fs::is_directory(folder / "logs", ec)) {
    doomed.clear();
    for_prefixed_entries(folder / "logs", {"helper-", "logshelper-"}, [&](const fs::path& p) { doomed.push_back(p); });
    for (const auto& p : doomed) remove_file_if_file(p);
    if (!keep) tidy_edition_folder(folder / "logs", edition_log_file);
  }
  if (keep) return;
  tidy_edition_folder(folder / "preview-cache", edition_preview_file);
  // Another program's file of that name is not the edition's settings.
  if (is_settings_file(folder / "settings.json")) remove_file_if_file(folder / "settings.json");
  for (const char* name : {"clipboard-data.json", "pending-update-install.json"}) remove_file_if_file(folder / name);
  fs::directory_iterator it(folder, ec);
  if (!ec && it == fs::directory_iterator()) {
    fs::remove(folder, ec);
    log_removed(folder, ec);
  }
}

}  // namespace vexlo
