/*
 * Finds installations of the earlier edition by walking the uninstall entries of the registry.
 * read_entry accepts an entry by the file name of its uninstaller and fills one record. The search
 * then sorts the records by folder and keeps one for each.
 */
#include "legacy/installs.hpp"

#include <algorithm>

#include "util/path_text.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSubkeyNameUnits = 512;
// Per-user entries, then the machine-wide ones in both the native and the 32-bit view. The order
// matters, because the first record found for a folder is the one kept.
constexpr std::pair<Hive, const char*> kUninstallRoots[] = {
    {Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {Hive::LocalMachine, "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
};

std::optional<LegacyInstall> read_entry(Hive hive, const std::string& key_path) {
  auto uninstall = reg_read_string(hive, key_path, "UninstallString");
  if (!uninstall) return std::nullopt;
  auto split = split_command_line(*uninstall);
  if (!split) return std::nullopt;
  fs::path uninstaller(split->first);
  std::string file = path_to_utf8(uninstaller.filename());
  // Only the file name decides, not the display name. It contains a blank, so the command has to
  // be quoted to match, as an unquoted one is cut at its first blank.
  if (file.empty() || ascii_lower(file) != "uninstall morlind.exe") return std::nullopt;
  LegacyInstall install;
  install.display_name = reg_read_string(hive, key_path, "DisplayName");
  install.display_version = reg_read_string(hive, key_path, "DisplayVersion");
  if (auto location = reg_read_string(hive, key_path, "InstallLocation")) {
    std::string trimmed = trim_white_space(*location);
    std::string_view unquoted = trimmed;
    while (!unquoted.empty() && unquoted.front() == '"') unquoted.remove_prefix(1);
    while (!unquoted.empty() && unquoted.back() == '"') unquoted.remove_suffix(1);
    if (!unquoted.empty()) install.install_location = std::string(unquoted);
  }
  // Without a usable InstallLocation, the folder of the uninstaller is taken. An entry that yields
  // no folder at all is dropped.
  if (install.install_location.empty()) {
    if (!uninstaller.has_parent_path() || uninstaller.parent_path().empty()) return std::nullopt;
    install.install_location = uninstaller.parent_path();
  }
  install.uninstaller = uninstaller;
  install.uninstall_args = split->second;
  install.key_path = key_path;
  install.hive = hive;
  return install;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_command_line(std::string_view text) {
  std::string trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  std::string_view rest = trimmed;
  if (rest.front() == '"') {
    auto close = rest.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(rest.substr(1, close - 1)), trim_white_space(rest.substr(close + 1))};
  }
  auto blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::pair{std::string(rest), std::string()};
  return std::pair{std::string(rest.substr(0, blank)), trim_white_space(rest.substr(blank + 1))};
}

std::vector<LegacyInstall> find_legacy_installs() {
  std::vector<LegacyInstall> found;
  for (const auto& [hive, root] : kUninstallRoots) {
    if (platform::reg_open_for_read(hive, root) != platform::kErrorSuccess) continue;
    std::vector<std::string> names;
    for (std::uint32_t index = 0;; ++index) {
      auto name = platform::reg_enum_key(hive, root, index, kSubkeyNameUnits);
      if (!name) break;
      names.push_back(*name);
    }
    for (const auto& name : names)
      if (auto install = read_entry(hive, std::string(root) + "\\" + name)) found.push_back(std::move(*install));
  }
  auto key = [](const LegacyInstall& i) { return ascii_lower(path_to_utf8(i.install_location)); };
  // Stable, so records of the same folder keep the order of the roots and the per-user one comes
  // first. Sorting also makes equal folders neighbours, which the comparison with the last kept
  // record relies on.
  std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  std::vector<LegacyInstall> unique;
  for (auto& install : found) {
    if (!unique.empty() && key(unique.back()) == key(install)) continue;
    unique.push_back(std::move(install));
  }
  return unique;
}

}  // namespace vexlo
