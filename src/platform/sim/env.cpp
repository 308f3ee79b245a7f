#include "platform/env.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <vector>

#include "util/path_text.hpp"

namespace vexlo::platform {

namespace {

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The stem of the short name Windows gives a long one: upper case, blanks and dots left out, six at most.
std::string short_stem(const std::filesystem::path& name) {
  std::string stem;
  for (char c : upper_ascii(path_to_utf8(name.stem())))
    if (c != ' ' && c != '.') stem.push_back(c);
  return stem.substr(0, 6);
}

// The entry of `folder` that the short name "<stem>~<n>[.<ext>]" stands for: the n-th, in name order, whose
// own short stem and extension are those; none when there is no such entry.
std::optional<std::filesystem::path> expand_short_name(const std::filesystem::path& folder, const std::string& name) {
  static const std::regex kShort(R"(([^~ .]{1,6})~([1-9])(\.[^.]{1,3})?)");
  std::smatch match;
  if (!std::regex_match(name, match, kShort)) return std::nullopt;
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path().filename());
  std::sort(entries.begin(), entries.end());
  int left = std::stoi(match[2].str());
  for (const auto& entry : entries) {
    std::string ext = upper_ascii(path_to_utf8(entry.extension())).substr(0, 4);
    if (short_stem(entry) == upper_ascii(match[1].str()) && ext == upper_ascii(match[3].str()) && --left == 0)
      return entry;
  }
  return std::nullopt;
}

}  // namespace

// The simulated disk gives its folders short names as Windows does ("LONGFO~1" for "Long folder"): each
// such part of the path that names an existing entry is spelled out.
std::filesystem::path long_path_name(const std::filesystem::path& path) {
  std::filesystem::path out;
  for (const auto& part : path) {
    std::error_code ec;
    auto expanded = std::filesystem::is_directory(out, ec) && !std::filesystem::exists(out / part, ec)
                        ? expand_short_name(out, path_to_utf8(part))
                        : std::nullopt;
    out /= expanded ? *expanded : part;
  }
  return out;
}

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
