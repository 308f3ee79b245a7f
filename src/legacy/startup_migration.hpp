#pragma once
// What start-up takes over from earlier editions, and their removal afterwards.
#include <filesystem>

#include "storage/database.hpp"

namespace vexlo {

// Restores the uninstaller's backup folder of an earlier edition (installed builds only).
void restore_legacy_backup(const std::filesystem::path& data_dir);
// Takes over an earlier edition's settings; false when something failed.
bool import_legacy_settings(const std::filesystem::path& data_dir);
// Takes over an earlier edition's data into the open database; false when something failed.
bool import_legacy_data(Database& db, const std::filesystem::path& data_dir);
// Body of "legacy-cleanup": removes what earlier editions left on the machine.
void run_legacy_cleanup(const std::filesystem::path& data_dir);

}  // namespace vexlo
