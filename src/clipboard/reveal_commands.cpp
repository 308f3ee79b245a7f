#include "clipboard/reveal_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/state.hpp"
#include "clipboard/files_content.hpp"
#include "media/image.hpp"
#include "platform/process.hpp"
#include "storage/preview_cache.hpp"
#include "storage/rows.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"

namespace vexlo {
namespace {

// The entry, read under the db lock that is released before any file is touched.
std::expected<std::optional<HistoryRecord>, std::string> read_entry(AppState& state, std::int64_t id) {
  auto db = state.db.lock();
  auto record = get_history_record(*db, id);
  if (!record) return std::unexpected(record.error());
  return std::move(*record);
}

bool has_metadata(const std::string& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path_from_utf8(path), ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

// A path as its components: whether it starts at a root, then the names between separators (both
// slashes count, repeated separators are one).
struct PathParts {
  bool rooted = false;
  std::vector<std::string_view> names;
};

PathParts split_path(std::string_view path) {
  PathParts parts;
  parts.rooted = !path.empty() && (path.front() == '\\' || path.front() == '/');
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
    if (i > start) parts.names.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

bool inside_folder(const PathParts& path, const PathParts& folder) {
  if (path.rooted != folder.rooted || path.names.size() <= folder.names.size()) return false;
  for (std::size_t i = 0; i < folder.names.size(); ++i)
    if (path.names[i] != folder.names[i]) return false;
  // "." and ".." would let a path that starts inside the folder name a file elsewhere.
  for (std::size_t i = folder.names.size(); i < path.names.size(); ++i)
    if (path.names[i] == "." || path.names[i] == "..") return false;
  return true;
}

// The preview window's own copy of image entry `id`: "剪贴板图片-<id>.<ext>" in preview-cache.
bool is_preview_copy(std::string_view lowered, const PathParts& cache, std::int64_t id) {
  PathParts parts = split_path(lowered);
  if (!inside_folder(parts, cache)) return false;
  std::string_view name = parts.names.back();
  std::string prefix = fmt::format("{}{}.", kPreviewCacheFilePrefix, id);
  return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix;
}

// Explorer's one argument as a process start writes it: quotes escaped, the whole wrapped in quotes
// when it holds a blank.
std::string quote_explorer_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
  const bool wrap = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (wrap) out.push_back('"');
  std::size_t backslashes = 0;
  for (char ch : argument) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only in front of a quote.
    out.append(ch == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(ch);
  }
  out.append(wrap ? backslashes * 2 : backslashes, '\\');
  if (wrap) out.push_back('"');
  return out;
}

}  // namespace

bool reveal_path_in_explorer(const std::string& path) {
  return platform::shell_execute("open", "explorer", quote_explorer_argument("/select,\"" + path + "\""));
}

namespace clipboard_commands {

CommandResult read_image_thumbnail(const CommandContext& context, const CommandArgs& args) {
  const std::string& file_path = args.text("filePath");
  if (file_path.empty()) return OrderedJson(nullptr);
  auto entry = read_entry(*context.app.state<AppState>(), args.i64("recordId"));
  if (!entry) return std::unexpected(entry.error());
  if (!*entry || (*entry)->content_type != "files") return OrderedJson(nullptr);
  auto files = parse_files_content((*entry)->content);
  if (!files) return OrderedJson(nullptr);
  const std::string wanted = ascii_lower(file_path);
  for (const std::string& listed : files->paths) {
    if (ascii_lower(listed) != wanted) continue;
    // The listed spelling: on a case-sensitive disk the requested one may name another file.
    auto url = read_image_thumbnail_data_url(listed);
    return url ? OrderedJson(*url) : OrderedJson(nullptr);
  }
  write_log(LogLevel::Info, "[thumbnail] readImageThumbnail 拒绝非条目路径");
  return OrderedJson(nullptr);
}

CommandResult reveal_in_explorer(const CommandContext& context, const CommandArgs& args) {
  const std::int64_t id = args.i64("recordId");
  if (id <= 0) return OrderedJson(false);
  auto state = context.app.state<AppState>();
  auto entry = read_entry(*state, id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return OrderedJson(false);
  const std::vector<std::string>& paths = args.texts("paths");

  if ((*entry)->content_type == "files") {
    auto files = parse_files_content((*entry)->content);
    if (!files) return OrderedJson(false);
    std::vector<std::string> allowed;
    for (const std::string& listed : files->paths) allowed.push_back(ascii_lower(listed));
    for (const std::string& path : paths) {
      if (path.empty()) continue;
      auto match = std::find(allowed.begin(), allowed.end(), ascii_lower(path));
      if (match == allowed.end()) {
        write_log(LogLevel::Info, "[reveal] 拒绝定位非条目路径: " + sanitize_log_text(path));
        continue;
      }
      // The listed spelling, as the thumbnail reads it: on a case-sensitive disk the requested one may
      // name another file.
      const std::string& listed = files->paths[static_cast<std::size_t>(match - allowed.begin())];
      if (!has_metadata(listed)) continue;
      return OrderedJson(reveal_path_in_explorer(listed));
    }
    return OrderedJson(false);
  }

  if ((*entry)->content_type == "image") {
    const auto cache_text = (state->data_dir / kPreviewCacheFolder).u8string();
    const std::string cache_lowered = ascii_lower(std::string(cache_text.begin(), cache_text.end()));
    const PathParts cache = split_path(cache_lowered);
    for (const std::string& path : paths) {
      if (path.empty() || !is_preview_copy(ascii_lower(path), cache, id)) continue;
      if (!has_metadata(path)) continue;
      return OrderedJson(reveal_path_in_explorer(path));
    }
    return OrderedJson(false);
  }
  return OrderedJson(false);
}

}  // namespace clipboard_commands
}  // namespace vexlo
