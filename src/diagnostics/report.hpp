#pragma once
// The diagnostic report and the tray's error report, as the window layer calls them, and the
// diagnostics commands.
#include "core/command.hpp"
#include "framework/app.hpp"

namespace vexlo {

struct AppState;

// {"generatedAt","diagnosis","diag"}; never fails. Blocking.
OrderedJson diagnostic_report(AppState& state);
fw::Json build_diagnostic_report(const fw::AppHandle& app);
// Submits an error report without a user note and tells the outcome itself; blocking.
void report_from_tray(const fw::AppHandle& app);

namespace diagnostics_commands {
CommandResult get_diagnostics(const CommandContext& context, const CommandArgs& args);
CommandResult diagnose_logs(const CommandContext& context, const CommandArgs& args);
CommandResult get_diagnostic_report(const CommandContext& context, const CommandArgs& args);
CommandResult get_serial_number(const CommandContext& context, const CommandArgs& args);
}  // namespace diagnostics_commands

}  // namespace vexlo
