#pragma once
// What earlier editions left in a data folder, removed once their data is in the database.
#include <filesystem>
#include <system_error>

namespace vexlo {

// keep = true: the folder is the one the program uses; only legacy files go. keep = false: an old data
// folder; its settings, logs, preview cache and pending-update record go too, and the folder itself when
// nothing else is left. Failures are skipped.
void remove_legacy_leftovers(const std::filesystem::path& folder, bool keep);
// Deletes one file (never a folder); the operating system's error unchanged.
std::error_code remove_owned_file(const std::filesystem::path& path);

}  // namespace vexlo
