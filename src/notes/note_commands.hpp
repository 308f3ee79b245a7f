#pragma once
// Notes and the note folder tree: the IPC command bodies.
#include <cstdint>
#include <expected>
#include <string>

#include "core/command.hpp"
#include "storage/database.hpp"

namespace vexlo {

// The next automatic note title for the local date prefix ("%y%m%d"): the prefix and the day's
// next number, at least three digits.
std::expected<std::string, std::string> next_auto_note_title(Database& db, const std::string& prefix);
// "%y%m%d" of the local date at the given Unix milliseconds.
std::string local_date_prefix(std::int64_t unix_ms);

namespace note_commands {

CommandResult save_note(const CommandContext& context, const CommandArgs& args);
CommandResult get_notes(const CommandContext& context, const CommandArgs& args);
CommandResult delete_note(const CommandContext& context, const CommandArgs& args);

CommandResult save_note_folder(const CommandContext& context, const CommandArgs& args);
CommandResult delete_note_folder(const CommandContext& context, const CommandArgs& args);
CommandResult get_note_folders(const CommandContext& context, const CommandArgs& args);

}  // namespace note_commands
}  // namespace vexlo
