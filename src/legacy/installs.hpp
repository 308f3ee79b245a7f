#pragma once
// Installations of the Electron-based earlier edition, found through the Windows uninstall entries.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/registry.hpp"

namespace vexlo {

struct LegacyInstall {
  std::optional<std::string> display_name;
  std::optional<std::string> display_version;
  std::filesystem::path install_location;
  std::filesystem::path uninstaller;
  std::string uninstall_args;
  std::string key_path;
  Hive hive = Hive::CurrentUser;
};

// Executable and argument text of a command line: a leading quoted path, else the text up to the first blank.
std::optional<std::pair<std::string, std::string>> split_command_line(std::string_view text);
// Sorted by install location (ASCII case ignored), one record per folder; never fails.
std::vector<LegacyInstall> find_legacy_installs();

}  // namespace vexlo
