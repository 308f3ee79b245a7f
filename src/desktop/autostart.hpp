#pragma once
// Autostart at log-on: the Run value "Vexlo", or, for run-as-administrator, an elevated log-on task per
// user; and the task helpers the legacy clean-up and diagnostics use.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/elevation.hpp"

namespace vexlo {

enum class TaskPresence { Exists, Absent, Undetermined };

// Makes the Run value or the elevated log-on task match the settings; false when that failed (logged).
bool sync_autostart(bool auto_start, bool run_as_admin);
bool sync_elevated_task(bool enable);
// "S-1-5-…" of the token's user; absent when the token cannot be read or the SID is malformed.
std::optional<std::string> current_user_sid();
// Formats a binary SID; absent when it fails the length and revision checks.
std::optional<std::string> format_sid(const std::vector<std::uint8_t>& sid);
// Whether <Windows>\System32\Tasks\<name> exists; undetermined without SystemRoot/WINDIR or on other errors.
TaskPresence task_file_exists(const std::string& name);
// schtasks.exe with these arguments: started and exited with 0.
bool run_schtasks(const std::vector<std::string>& args);
// Deletes the task only when this user owns it; true when it is gone or another account's.
bool delete_task_if_owned(const std::string& name);
// Tool output as text: UTF-16LE (BOM, or a zero second byte) or UTF-8.
std::string decode_tool_output(std::string_view bytes);
// The elevated log-on task's definition: at log-on, as this user with an interactive token and the
// highest run level, starting the program with "--hidden"; and unlike the scheduler's defaults it also
// starts and keeps running on battery and is never stopped after 72 hours.
std::string elevated_task_xml(const std::string& user_sid, const std::string& exe);

}  // namespace vexlo
