/*
 * Backs the preview's file commands: reading a Markdown file as text, opening a file through the
 * shell, and saving JSON where the user chooses. The first two pass the requested path through
 * registered_preview_path and touch the disk only with the path it returns. Saving takes its path
 * from the dialog instead, and the page's suggestion only fills in the default name.
 */
#include "media/preview_files.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/log.hpp"
#include "diagnostics/storage_cleanup.hpp"
#include "media/media_kinds.hpp"
#include "media/preview_window.hpp"
#include "util/path_text.hpp"
#include "util/text_case.hpp"
#include "util/text.hpp"

namespace vexlo {
namespace {

constexpr std::string_view kDefaultJsonName = "data.json";
constexpr std::size_t kMaxJsonNameChars = 80;

bool replaced_in_file_name(char32_t cp) {
  switch (cp) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      // Control characters: those below space, then DEL and the C1 range.
      return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
  }
}

}  // namespace

std::optional<std::string> read_markdown_file(const std::string& path) {
  auto extension = path_extension(path);
  if (!extension || !is_valid_utf8(*extension)) return std::nullopt;
  std::string lowered = ascii_lower(*extension);
  if (lowered != "md" && lowered != "markdown") return std::nullopt;
  std::ifstream in(path_from_utf8(path), std::ios::binary);
  if (!in) return std::nullopt;
  // One byte over the limit, so a completely filled buffer shows the file is too large without
  // asking for its size.
  std::string bytes(kMaxPreviewMarkdownBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is normal here; only badbit
  // means the read broke.
  if (in.bad()) return std::nullopt;
  auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxPreviewMarkdownBytes) return std::nullopt;
  bytes.resize(got);
  std::string text = utf8_lossy(bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

// For example, "out/re:port.json. " loses its folder, then the colon becomes "_" and the trailing
// space and dot go, giving "re_port.json".
std::string clean_suggested_json_name(const std::optional<std::string>& suggested) {
  if (!suggested) return std::string(kDefaultJsonName);
  std::string_view text = *suggested;
  if (auto slash = text.find_last_of("\\/"); slash != std::string_view::npos) text = text.substr(slash + 1);
  std::string name;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = next_code_point(text, pos);
    if (replaced_in_file_name(cp)) {
      name.push_back('_');
    } else {
      append_utf8(name, cp);
    }
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  name = first_code_points(name, kMaxJsonNameChars);
  // A suggestion such as "..." has nothing left by now and gets the default name.
  if (trim_white_space(name).empty()) return std::string(kDefaultJsonName);
  return name;
}

namespace preview_commands {

// Null stands for an unlisted path as well as for a file that is missing, too large or not
// Markdown.
CommandResult read_preview_text(const CommandContext& context, const CommandArgs& args) {
  auto path = registered_preview_path(context.app, args.text("filePath"));
  if (!path) return OrderedJson(nullptr);
  auto text = read_markdown_file(*path);
  if (!text) return OrderedJson(nullptr);
  return OrderedJson(std::move(*text));
}

// False means the path is not listed; a listed file that fails to open gives an error instead.
CommandResult open_preview_file(const CommandContext& context, const CommandArgs& args) {
  const std::string& requested = args.text("filePath");
  auto path = registered_preview_path(context.app, requested);
  if (!path) {
    write_log(LogLevel::Info, "[preview] openPreviewFile 拒绝未登记路径: " + sanitize_log_text(requested));
    return OrderedJson(false);
  }
  if (!shell_open_path(*path)) return std::unexpected(std::string("无法打开文件"));
  return OrderedJson(true);
}

CommandResult save_json_file(const CommandContext& context, const CommandArgs& args) {
  fw::SaveDialogOptions options;
  options.title = "保存 JSON";
  options.default_name = clean_suggested_json_name(args.opt_text("suggestedName"));
  options.filters = {{"JSON 文件", {"json"}}};
  options.owner = context.window_handle();
  auto answer = context.app.dialogs().save_file(options);
  if (!answer) return std::unexpected(answer.error());
  // No path was chosen: the result is null, the same as after a successful save.
  if (!*answer) return OrderedJson(nullptr);
  const std::string& content = args.text("content");
  std::ofstream out(path_from_utf8(**answer), std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("保存文件失败: " + std::system_category().message(errno));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffered bytes, so a late write failure shows up in the check below.
  out.close();
  if (!out) return std::unexpected("保存文件失败: " + std::system_category().message(errno ? errno : EIO));
  return OrderedJson(nullptr);
}

}  // namespace preview_commands
}  // namespace vexlo
