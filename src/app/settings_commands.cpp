#include "app/settings_commands.hpp"

#include "app/settings_snapshot.hpp"
#include "app/state.hpp"

namespace vexlo::settings_commands {

CommandResult get_settings(const CommandContext& context, const CommandArgs&) {
  return settings_to_json(snapshot_settings(*context.app.state<AppState>()));
}

}  // namespace vexlo::settings_commands
