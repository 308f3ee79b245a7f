#pragma once
// The settings commands.
#include "app/command_table.hpp"

namespace vexlo::settings_commands {

// The current settings record as the UI receives it.
CommandResult get_settings(const CommandContext& context, const CommandArgs& args);

}  // namespace vexlo::settings_commands
