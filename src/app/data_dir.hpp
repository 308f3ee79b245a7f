#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "util/file_tree.hpp"

namespace vexlo {

// The data folder of this run: "<portable base>/data" in a portable build, else "<LOCALAPPDATA>/Vexlo/data"
// after adopting, once, the earlier edition's installed folder or an old "data" folder beside the
// executable (moved, or copied when a move is impossible). Runs before the log folder is set, so its
// log lines reach only stderr.
std::filesystem::path resolve_data_dir();
// The same with the executable's folder given (absent when unknown); resolve_data_dir passes the running
// executable's folder.
std::filesystem::path resolve_data_dir_from(const std::optional<std::filesystem::path>& exe_dir);

// True when "clipboard.db" or "settings.json" exists in the folder as a regular file.
bool is_data_dir(const std::filesystem::path& dir);

// Moves `source` to `target` (or copies it through "<parent>/data.migrating" when the rename fails, leaving
// the source in place). Refuses when both are the same folder, the source is not a folder or the target
// exists and is not an empty folder. True on success.
bool migrate_data_dir(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace vexlo
