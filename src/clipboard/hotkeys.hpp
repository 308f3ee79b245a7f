#pragma once
// The configured global shortcuts: turning the settings into registrations with the global-shortcut
// service, the table of what each registered combination does, and the service's one handler.
#include <expected>
#include <string>

#include "core/settings.hpp"
#include "framework/app.hpp"
#include "framework/services.hpp"

namespace vexlo {

// Replaces every registration of this program with the shortcuts of `settings`. Strict (settings save):
// the first unparsable, duplicate or refused shortcut fails the call and leaves nothing registered.
// Lenient (start-up, rollback): bad entries are logged at WARN and skipped.
std::expected<void, std::string> register_hotkeys(const fw::AppHandle& app, const AppSettings& settings, bool strict);

// Runs the action registered for the combination on a press; releases and unknown combinations do
// nothing.
void handle_shortcut_event(const fw::AppHandle& app, const fw::Shortcut& shortcut, fw::ShortcutState state);
// The service's one handler, installed at start-up: reaches the application through the stored handle.
void handle_global_shortcut(const fw::Shortcut& shortcut, fw::ShortcutState state);

}  // namespace vexlo
