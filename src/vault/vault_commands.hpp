#pragma once
// The vault's IPC commands: listing, reading, saving and removing entries, and handing a secret to
// the user through the clipboard (copy, or paste into the window the user came from).
#include "core/command.hpp"

namespace vexlo::vault_commands {

CommandResult get_password_entries(const CommandContext& context, const CommandArgs& args);
CommandResult get_recent_password_entries(const CommandContext& context, const CommandArgs& args);
CommandResult get_password_entry(const CommandContext& context, const CommandArgs& args);
CommandResult save_password_entry(const CommandContext& context, const CommandArgs& args);
CommandResult delete_password_entry(const CommandContext& context, const CommandArgs& args);
CommandResult clear_password_entries(const CommandContext& context, const CommandArgs& args);

CommandResult copy_password_field(const CommandContext& context, const CommandArgs& args);
CommandResult copy_password_entry(const CommandContext& context, const CommandArgs& args);
CommandResult paste_password_entry(const CommandContext& context, const CommandArgs& args);

}  // namespace vexlo::vault_commands
