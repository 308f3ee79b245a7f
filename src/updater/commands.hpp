/*
 * Declares the updater's command handlers, which share one signature: context and arguments in, a
 * value or an error text out.
 */
#pragma once
// The updater's IPC commands.
#include "core/command.hpp"

namespace vexlo::updater_commands {

CommandResult check_for_updates(const CommandContext& context, const CommandArgs& args);
CommandResult download_update(const CommandContext& context, const CommandArgs& args);
// Runs the installation on the calling thread, unlike download_update, which starts its own.
CommandResult install_update(const CommandContext& context, const CommandArgs& args);
CommandResult skip_update_version(const CommandContext& context, const CommandArgs& args);
CommandResult get_next_update_check_at(const CommandContext& context, const CommandArgs& args);
CommandResult update_dialog_ready(const CommandContext& context, const CommandArgs& args);

}  // namespace vexlo::updater_commands
