#pragma once
// Freeing disk space (old logs, unused preview images, database compaction), opening the data and
// log folders, and wiping all user data.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/command.hpp"

namespace vexlo {

struct AppState;

// Regular files directly in the program's log folder; 0 while it is unset or unlistable.
std::uint64_t log_dir_size();
// Deletes the "app-" files of the log folder, all or all but today's "app-<today>.log"; the bytes freed.
std::uint64_t clear_log_dir_files(bool keep_today);
// Old logs, unused preview images, then a checkpoint and, with a tenth of the pages free, VACUUM.
// Never fails; the bytes freed.
std::uint64_t compact_storage(AppState& state);
// VACUUM pays off once a tenth of the pages are free (or the page count is unusable).
bool should_vacuum(std::int64_t page_count, std::int64_t free_pages);
// Hands a folder, file or web address to the shell's "open".
bool shell_open_path(const std::string& target);
// The database part of the wipe: every user table emptied in one transaction.
std::expected<void, std::string> delete_all_user_rows(AppState& state);

namespace diagnostics_commands {
CommandResult cleanup_cache(const CommandContext& context, const CommandArgs& args);
CommandResult clear_log_files(const CommandContext& context, const CommandArgs& args);
CommandResult open_logs_dir(const CommandContext& context, const CommandArgs& args);
CommandResult open_data_dir(const CommandContext& context, const CommandArgs& args);
CommandResult clear_all_data(const CommandContext& context, const CommandArgs& args);
}  // namespace diagnostics_commands

}  // namespace vexlo
