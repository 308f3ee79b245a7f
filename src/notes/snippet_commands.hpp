#pragma once
// The snippet library: snippet groups and snippets.
#include "core/command.hpp"

namespace vexlo::snippet_commands {

CommandResult get_snippet_groups(const CommandContext& context, const CommandArgs& args);
CommandResult save_snippet_group(const CommandContext& context, const CommandArgs& args);
CommandResult delete_snippet_group(const CommandContext& context, const CommandArgs& args);
CommandResult get_snippets(const CommandContext& context, const CommandArgs& args);
CommandResult save_snippet(const CommandContext& context, const CommandArgs& args);
CommandResult delete_snippet(const CommandContext& context, const CommandArgs& args);

}  // namespace vexlo::snippet_commands
