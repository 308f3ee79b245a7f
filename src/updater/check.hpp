#pragma once
// Update checks (by hand and in the background), the schedule thread and the updater's events.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace vexlo {

enum class CalendarPlan { Weekly, Monthly };

// Sends an updater event to every window; a failed delivery is dropped. Keys serialise sorted.
void emit_update_event(const fw::AppHandle& app, const std::string& name, const fw::Json& payload);

void start_update_check(const fw::AppHandle& app, bool manual);
// The check worker's body.
void run_update_check(const fw::AppHandle& app, const std::string& base_url);

// Weekly: the next Monday 08:00 local time; monthly: the next 1st at 08:00 (both after `last`).
std::int64_t next_calendar_check_at(std::int64_t last, std::int64_t now, CalendarPlan plan);
// Daily: at once when nothing was checked or the clock went back, else 30 minutes after the last check.
std::int64_t next_daily_check_at(std::int64_t last, std::int64_t now);

// One pass of the schedule: plans `nextCheckAt` from the settings and starts a due background check.
void update_schedule_tick(const fw::AppHandle& app);
// Deletes "Vexlo-update-*.exe" files in `folder` last written more than 7 days before `now_ms`.
void remove_stale_update_downloads(const std::filesystem::path& folder, std::int64_t now_ms);
// The system temporary folder the installers are downloaded into.
std::filesystem::path update_temp_folder();

}  // namespace vexlo
