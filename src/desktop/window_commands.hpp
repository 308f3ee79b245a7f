#pragma once
// IPC commands of the panel (pin mode, focus, tab acknowledgement, position reset, rebuild) and of
// the notes, passwords and diagnostics windows.
#include "core/command.hpp"

namespace vexlo::window_commands {

CommandResult set_pin_mode(const CommandContext& context, const CommandArgs& args);
CommandResult get_pin_mode(const CommandContext& context, const CommandArgs& args);
CommandResult request_window_focus(const CommandContext& context, const CommandArgs& args);
CommandResult navigate_applied(const CommandContext& context, const CommandArgs& args);
CommandResult reset_panel_position(const CommandContext& context, const CommandArgs& args);
CommandResult restart_panel_window(const CommandContext& context, const CommandArgs& args);

CommandResult is_notes_window_open(const CommandContext& context, const CommandArgs& args);
CommandResult open_notes_window(const CommandContext& context, const CommandArgs& args);   // blocking pool
CommandResult close_notes_window(const CommandContext& context, const CommandArgs& args);  // blocking pool
CommandResult open_passwords_window(const CommandContext& context, const CommandArgs& args);
CommandResult close_passwords_window(const CommandContext& context, const CommandArgs& args);  // blocking pool
CommandResult open_diagnostics_window(const CommandContext& context, const CommandArgs& args);  // blocking pool
CommandResult close_diagnostics_window(const CommandContext& context, const CommandArgs& args);

}  // namespace vexlo::window_commands
