#pragma once
// Commands about the application as a whole.
#include "app/command_table.hpp"

namespace vexlo::app_commands {

// The build's version text (kAppVersion).
CommandResult get_app_version(const CommandContext& context, const CommandArgs& args);

}  // namespace vexlo::app_commands
