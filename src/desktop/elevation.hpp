#pragma once
// Process elevation, the run-as-administrator compatibility flag and the relaunch as administrator.
#include <expected>
#include <optional>
#include <string>

#include "framework/app.hpp"

namespace vexlo {

// Whether this process runs elevated (false when the token cannot be read).
bool is_process_elevated();
// Whether the current account belongs to the administrators, elevated or not ("whoami /groups").
bool is_user_admin();
// The compatibility-flag value after switching RUNASADMIN on or off in `before` (absent: delete it).
std::optional<std::string> runas_layer_value(const std::optional<std::string>& before, bool enable);
// Sets or clears RUNASADMIN for the executable; true when the registry now says what was asked.
bool set_runas_admin_layer(bool enable);
// Starts an elevated copy of the program (it waits for this process to end); the error is for the user.
std::expected<void, std::string> relaunch_as_admin(const fw::AppHandle& app);

}  // namespace vexlo
