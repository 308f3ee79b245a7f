#include "app/app_commands.hpp"

#include "app/app_config.hpp"

namespace vexlo::app_commands {

CommandResult get_app_version(const CommandContext&, const CommandArgs&) { return OrderedJson(kAppVersion); }

}  // namespace vexlo::app_commands
