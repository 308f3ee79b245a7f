/*
 * Checks the content type given by the UI before the clipboard is touched, then hands the entry to
 * the paste engine. Copying takes the paste lock and runs the preparation and the write here,
 * while pasting leaves the whole sequence to paste_content_to_target. A failure carries the
 * engine's error text back to the caller; success is JSON null.
 */
#include "clipboard/paste_commands.hpp"

#include <array>

#include "core/state.hpp"
#include "clipboard/paste.hpp"
#include "clipboard/writer.hpp"

namespace vexlo {

std::expected<void, std::string> validate_content_type(const std::optional<std::string>& content_type) {
  // Compared byte for byte, so "Text" or an empty string is refused.
  static constexpr std::array<std::string_view, 5> kTypes = {"text", "image", "html", "rtf", "files"};
  if (!content_type) return {};
  for (auto type : kTypes)
    if (*content_type == type) return {};
  return std::unexpected("内容类型参数无效");
}

namespace clipboard_commands {

CommandResult copy_item(const CommandContext& context, const CommandArgs& args) {
  const std::string& content = args.text("content");
  const auto content_type = args.opt_text("contentType");
  const auto record_id = args.opt_i64("recordId");
  if (auto valid = validate_content_type(content_type); !valid) return std::unexpected(valid.error());
  // Taken before the preparation, so no other paste can write between the path check and this
  // write.
  std::lock_guard paste(paste_lock());
  auto resolved = prepare_entry_content(context.app, content, content_type, record_id);
  if (!resolved) return std::unexpected(resolved.error());
  // Writes the prepared content, not the argument: a files entry may have lost vanished paths.
  if (auto written = write_clipboard_item(context.app, *resolved, content_type, false); !written)
    return std::unexpected(written.error());
  return OrderedJson(nullptr);
}

CommandResult paste_item(const CommandContext& context, const CommandArgs& args) {
  const auto content_type = args.opt_text("contentType");
  if (auto valid = validate_content_type(content_type); !valid) return std::unexpected(valid.error());
  auto pasted = paste_content_to_target(context.app, args.text("content"), content_type, args.opt_i64("recordId"), false);
  if (!pasted) return std::unexpected(pasted.error());
  return OrderedJson(nullptr);
}

}  // namespace clipboard_commands
}  // namespace vexlo
