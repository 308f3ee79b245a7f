#include "legacy/startup_migration.hpp"

namespace vexlo {

// Placeholders until the migration of earlier editions is built: nothing to take over, nothing failed.
void restore_legacy_backup(const std::filesystem::path&) {}
bool import_legacy_settings(const std::filesystem::path&) { return true; }
bool import_legacy_data(Database&, const std::filesystem::path&) { return true; }
void run_legacy_cleanup(const std::filesystem::path&) {}

}  // namespace vexlo
