#pragma once
// copy_item puts an entry on the clipboard; paste_item also types it into the window the user came from.
#include <optional>
#include <string>

#include "core/command.hpp"

namespace vexlo {

// Absent, or exactly one of "text", "image", "html", "rtf", "files"; otherwise "内容类型参数无效".
std::expected<void, std::string> validate_content_type(const std::optional<std::string>& content_type);

namespace clipboard_commands {

CommandResult copy_item(const CommandContext& context, const CommandArgs& args);
CommandResult paste_item(const CommandContext& context, const CommandArgs& args);

}  // namespace clipboard_commands
}  // namespace vexlo
