#pragma once
// The preview page's file commands: the text of a registered Markdown file, opening a registered file
// with its associated program, and saving the JSON viewer's text through the save dialog.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"

namespace vexlo {

inline constexpr std::uint64_t kMaxPreviewMarkdownBytes = 20'971'520;

// The text of a Markdown file (.md, .markdown): invalid UTF-8 replaced, one leading BOM removed;
// none for another extension, an unreadable file, or one over 20 MiB. Checks no registration.
std::optional<std::string> read_markdown_file(const std::string& path);
// The name the save dialog proposes: the last path component with forbidden characters replaced by
// "_", trailing dots and spaces cut, at most 80 characters; "data.json" when nothing is left.
std::string clean_suggested_json_name(const std::optional<std::string>& suggested);

namespace preview_commands {
CommandResult read_preview_text(const CommandContext& context, const CommandArgs& args);
CommandResult open_preview_file(const CommandContext& context, const CommandArgs& args);
CommandResult save_json_file(const CommandContext& context, const CommandArgs& args);
}  // namespace preview_commands

}  // namespace vexlo
