#pragma once
// Removal of what earlier editions left on the machine: processes, installations, autostart values and
// tasks, shortcuts, caches, folders and registry entries. Nothing pointing to the running program goes.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/registry.hpp"
#include "legacy/installs.hpp"

namespace vexlo {

// Letters upper-cased as the Windows file system compares them (util/path_case.hpp), "/" turned into "\".
std::string normalize_path_text(std::string_view text);
// Comparison text of a path as the system treats it: "\" and "/" both separators, "." and ".." and
// links resolved as far as the path exists, no trailing separator, letters upper-cased as the file
// system compares them (every letter with case, not only A–Z). Empty for an empty text.
std::string canonical_path_key(std::string_view text);
std::optional<std::filesystem::path> current_exe_dir();
// Normalized running executable and current_exe_path, without duplicates.
std::vector<std::string> current_program_paths();
bool points_to_current_program(std::string_view command, const std::vector<std::string>& paths);
bool points_to_legacy_program(std::string_view command, const std::vector<std::string>& paths);

// The clean-up of one installation of the earlier edition; `exe_dir` is the running program's folder,
// `data_dir` the data folder (a location that holds either is never removed).
void clean_legacy_install(const LegacyInstall& install, const std::optional<std::filesystem::path>& exe_dir,
                          const std::filesystem::path& data_dir);

void remove_legacy_run_values();
void remove_legacy_task(const std::string& name);
void remove_owned_leftover(const std::filesystem::path& path, const std::vector<std::string>& markers);
bool delete_registry_tree(Hive hive, const std::string& key);
// The machine-wide sweeps: shortcuts, caches, old folders, stale registry entries, temporary files.
void run_legacy_sweeps();

// Body of the "legacy-cleanup" thread: waits 1.5 s, then one run.
void run_legacy_cleanup_thread(const std::filesystem::path& data_dir);

}  // namespace vexlo
