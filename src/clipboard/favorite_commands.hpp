/*
 * Commands that mark entries as favorites and manage the groups they are sorted into; each returns
 * JSON or an error text, and they share the application's locked history database.
 */
#pragma once
// Favorites and favorite groups ("分类").
#include "core/command.hpp"

namespace vexlo::clipboard_commands {

CommandResult toggle_favorite_item(const CommandContext& context, const CommandArgs& args);
CommandResult set_favorite_category(const CommandContext& context, const CommandArgs& args);
CommandResult save_favorite_group(const CommandContext& context, const CommandArgs& args);
CommandResult delete_favorite_group(const CommandContext& context, const CommandArgs& args);
CommandResult get_favorite_groups(const CommandContext& context, const CommandArgs& args);

}  // namespace vexlo::clipboard_commands
