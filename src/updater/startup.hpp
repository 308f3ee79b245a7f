#pragma once
// What start-up and the tray use of the updater.
#include <cstdint>
#include <string_view>

#include "framework/app.hpp"

namespace vexlo {

// -1, 0 or 1 comparing `version` with the program's own version.
int compare_with_current_version(std::string_view version);
// Starts an update check in the background unless one runs.
void start_update_check(const fw::AppHandle& app, bool manual);
// Sets the auto-install flag and the first scheduled check time (Unix ms, 0: none) before the
// schedule thread starts.
void set_update_schedule(const fw::AppHandle& app, bool auto_install, std::int64_t next_check_at);
// Body of "update-schedule".
void run_update_schedule(const fw::AppHandle& app);

}  // namespace vexlo
