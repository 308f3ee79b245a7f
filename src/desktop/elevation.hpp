#pragma once
// Process elevation and the relaunch as administrator.
#include <expected>
#include <string>

#include "framework/app.hpp"

namespace vexlo {

// Whether this process runs elevated.
bool is_process_elevated();
// Whether the current account belongs to the administrators.
bool is_user_admin();
// Starts an elevated copy of the program (it waits for this process to end); the error is for the user.
std::expected<void, std::string> relaunch_as_admin(const fw::AppHandle& app);

}  // namespace vexlo
