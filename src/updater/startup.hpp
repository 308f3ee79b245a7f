#pragma once
// What start-up, the settings apply and the tray use of the updater.
#include <cstdint>
#include <string_view>

#include "framework/app.hpp"
#include "updater/version.hpp"

namespace vexlo {

// Starts an update check in the background unless one runs.
void start_update_check(const fw::AppHandle& app, bool manual);
// Sets the auto-install flag and the first scheduled check time (Unix ms, 0: none) before the
// schedule thread starts.
void set_update_schedule(const fw::AppHandle& app, bool auto_install, std::int64_t next_check_at);
// Body of "update-schedule": removes stale downloads, then plans and starts background checks every
// 5 s until the program quits.
void run_update_schedule(const fw::AppHandle& app);

}  // namespace vexlo
