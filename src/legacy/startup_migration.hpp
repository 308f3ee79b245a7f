#pragma once
// What start-up takes over from earlier editions, and their removal afterwards.
#include <filesystem>
#include <optional>
#include <vector>

#include "storage/database.hpp"

namespace vexlo {

// Restores the uninstaller's backup folder of an earlier edition (installed builds only).
void restore_legacy_backup(const std::filesystem::path& data_dir);
// Folders that may hold an earlier edition's data: the data folder first, then (installed builds) the
// existing earlier folders that are not the data folder.
std::vector<std::filesystem::path> legacy_data_dirs(const std::filesystem::path& data_dir);
// The same for a program started from `exe_dir`.
std::vector<std::filesystem::path> legacy_data_dirs(const std::filesystem::path& data_dir,
                                                    const std::filesystem::path& exe_dir);
std::optional<std::filesystem::file_time_type> file_modified_time(const std::filesystem::path& path);
// Takes over an earlier edition's settings file when it is at least 2 s newer; false when one was refused or failed.
bool import_legacy_settings(const std::filesystem::path& data_dir);
bool import_legacy_settings(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& folders);
// Imports JSON stores and merges old databases of every candidate folder; removes their files only
// when the settings step succeeded. True when every step succeeded (and the settings step did).
bool import_legacy_data(Database& db, const std::filesystem::path& data_dir, bool legacy_settings_ok);
bool import_legacy_data(Database& db, const std::filesystem::path& data_dir,
                        const std::vector<std::filesystem::path>& folders, bool legacy_settings_ok);
// Body of "legacy-cleanup": removes what earlier editions left on the machine.
void run_legacy_cleanup(const std::filesystem::path& data_dir);

}  // namespace vexlo
