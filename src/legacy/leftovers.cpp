#include "legacy/leftovers.hpp"

#include "util/path_text.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

namespace fs = std::filesystem;

void remove_file_if_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) fs::remove(path, ec);
}

void remove_dir_if_dir(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) fs::remove_all(path, ec);
}

// Entries of a folder whose ASCII-lower-cased name begins with one of the prefixes.
template <typename Each>
void for_prefixed_entries(const fs::path& folder, std::initializer_list<std::string_view> prefixes, Each each) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = ascii_lower(path_to_utf8(it->path().filename()));
    for (auto prefix : prefixes) {
      if (name.starts_with(prefix)) {
        each(it->path());
        break;
      }
    }
  }
}

}  // namespace

std::error_code remove_owned_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::make_error_code(std::errc::is_a_directory);
  if (fs::remove(path, ec)) return {};
  // Nothing removed and no error: there was no such file.
  return ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
}

void remove_legacy_leftovers(const fs::path& folder, bool keep) {
  std::error_code ec;
  remove_file_if_file(folder / "clipboard-data.json");
  for (const char* name : {"images", "thumbs", "updates", "bin"}) remove_dir_if_dir(folder / name);
  for (const char* name : {"helper.json", "helper-launch.json", "tray.png", "secondary.flag", "clipboard-data.json.tmp",
                           "settings.json.tmp"})
    remove_file_if_file(folder / name);
  if (!keep) (void)remove_owned_file(folder / "pending-update-install.json");
  std::vector<fs::path> doomed;
  for_prefixed_entries(folder, {"logshelper-", "clipboard-data.json.corrupt", "settings.json.corrupt"},
                       [&](const fs::path& p) { doomed.push_back(p); });
  for (const auto& p : doomed) remove_file_if_file(p);
  if (fs::is_directory(folder / "logs", ec)) {
    doomed.clear();
    for_prefixed_entries(folder / "logs", {"helper-", "logshelper-"}, [&](const fs::path& p) { doomed.push_back(p); });
    for (const auto& p : doomed) (void)remove_owned_file(p);
    if (!keep) fs::remove_all(folder / "logs", ec);
  }
  if (keep) return;
  remove_dir_if_dir(folder / "preview-cache");
  for (const char* name : {"settings.json", "clipboard-data.json", "pending-update-install.json"})
    (void)remove_owned_file(folder / name);
  fs::directory_iterator it(folder, ec);
  if (!ec && it == fs::directory_iterator()) fs::remove(folder, ec);
}

}  // namespace vexlo
