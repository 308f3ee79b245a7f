#pragma once
// Thumbnails and Explorer reveals for the files of one history entry. A path is used only when it
// belongs to the named entry, so the UI cannot reach arbitrary files through these commands.
#include <string>
#include <string_view>

#include "core/command.hpp"

namespace vexlo {

// Starts Explorer with the file selected; false when the shell refused. Not logged.
bool reveal_path_in_explorer(const std::string& path);

namespace clipboard_commands {

CommandResult read_image_thumbnail(const CommandContext& context, const CommandArgs& args);
CommandResult reveal_in_explorer(const CommandContext& context, const CommandArgs& args);

}  // namespace clipboard_commands
}  // namespace vexlo
