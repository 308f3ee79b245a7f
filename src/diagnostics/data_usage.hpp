#pragma once
// Disk usage and record counts of the data folder, and the history's make-up by kind and age.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "storage/database.hpp"

namespace vexlo {

struct AppState;

// One "<expression> GLOB '*.<ext>'" condition per extension, in list order.
std::vector<std::string> build_extension_glob_clauses(const std::vector<std::string_view>& extensions,
                                                      std::string_view expression);
// The file's size (links followed); 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path);
// The first column of the first row of a one-row query, as "数据库错误: …" on failure or without a row.
DbResult<std::int64_t> query_single_i64(Database& db, std::string_view sql);
// Sum of the regular files directly in the folder; 0 when it cannot be listed.
std::uint64_t folder_files_size(const std::filesystem::path& dir);

CommandResult data_usage(AppState& state);
// `today_start` is local midnight of today in Unix ms.
CommandResult clipboard_overview(AppState& state, std::int64_t today_start);
// Local midnight of today, or now − 24 h when that local time is missing or doubled.
std::int64_t local_today_start_ms();

namespace diagnostics_commands {
CommandResult get_data_usage(const CommandContext& context, const CommandArgs& args);
CommandResult get_clipboard_overview(const CommandContext& context, const CommandArgs& args);
}  // namespace diagnostics_commands

}  // namespace vexlo
