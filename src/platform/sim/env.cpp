#include "platform/env.hpp"

#include <cstdlib>
#include <map>

namespace vexlo::platform {

std::filesystem::path machine_root() {
  if (const char* root = std::getenv("VEXLO_SIM_ROOT"); root && *root) return root;
  std::filesystem::path data_home;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    data_home = xdg;
  } else {
    const char* home = std::getenv("HOME");
    data_home = std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share";
  }
  return data_home / "vexlo-sim";
}

std::optional<std::string> get_env(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  // Windows folders that every Windows process has, laid out under the machine root.
  static const std::map<std::string, std::string> kDefaults = {
      {"LOCALAPPDATA", "Users/user/AppData/Local"},
      {"APPDATA", "Users/user/AppData/Roaming"},
      {"TEMP", "Users/user/AppData/Local/Temp"},
      {"TMP", "Users/user/AppData/Local/Temp"},
      {"USERPROFILE", "Users/user"},
      {"SystemRoot", "Windows"},
      {"windir", "Windows"},
      {"ProgramFiles", "Program Files"},
      {"ProgramData", "ProgramData"},
  };
  auto it = kDefaults.find(name);
  if (it == kDefaults.end()) return std::nullopt;
  return (machine_root() / it->second).string();
}

}  // namespace vexlo::platform
