#pragma once
// The settings commands, and applying a changed settings record to the running program.
#include <cstdint>
#include <expected>
#include <string>

#include "core/command.hpp"
#include "core/settings.hpp"
#include "storage/database.hpp"

namespace vexlo {

// Merges the patch over the settings file, checks the update address and the shortcuts, registers
// the shortcuts, saves, and applies the rest (history limit, Win+V, auto-install, autostart and
// elevation, preview size), then emits "settings-changed". One apply at a time. A failure leaves
// the previous shortcuts registered; a failure after the save restores the previous record whole.
std::expected<AppSettings, std::string> apply_settings_patch(const fw::AppHandle& app, const Json& patch);
// The rollback: stores, saves and applies `settings` unconditionally; every failure is ignored.
void apply_settings(const fw::AppHandle& app, const AppSettings& settings);
// Trims the history to `limit` entries on a connection whose lock the caller holds; how many went.
std::expected<std::int64_t, std::string> trim_history_count(Database& db, std::int64_t limit);

}  // namespace vexlo

namespace vexlo::settings_commands {

// The current settings record as the UI receives it.
CommandResult get_settings(const CommandContext& context, const CommandArgs& args);
// Applies the changed keys the settings page sends (argument `settings`); answers the new record.
CommandResult save_settings(const CommandContext& context, const CommandArgs& args);
// Applies the defaults of every key (the skipped update version and last check time are kept).
CommandResult reset_all_settings(const CommandContext& context, const CommandArgs& args);

}  // namespace vexlo::settings_commands
