#pragma once
// Commands about the application as a whole.
#include "core/command.hpp"

namespace vexlo::app_commands {

// Starts the quit flow and answers null at once; the flow may still refuse to quit.
CommandResult quit_app(const CommandContext& context, const CommandArgs& args);
// Saves the notes, starts the program again with --wait-for-process=<this pid> and exits.
CommandResult restart_app(const CommandContext& context, const CommandArgs& args);
// The build's version text (kAppVersion).
CommandResult get_app_version(const CommandContext& context, const CommandArgs& args);
CommandResult is_portable_build(const CommandContext& context, const CommandArgs& args);
// Opens an http(s) link in the user's browser in its normalised form; other schemes answer false.
CommandResult open_external_link(const CommandContext& context, const CommandArgs& args);

}  // namespace vexlo::app_commands
