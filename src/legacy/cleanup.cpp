#include "legacy/cleanup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/log.hpp"
#include "desktop/autostart.hpp"
#include "desktop/desktop_clock.hpp"
#include "desktop/process_paths.hpp"
#include "legacy/installs.hpp"
#include "legacy/leftovers.hpp"
#include "legacy/startup_migration.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "util/path_case.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"
#include "util/utf16.hpp"

namespace vexlo {

namespace {

namespace fs = std::filesystem;

constexpr const char* kRunValueNames[] = {"Morlind", "morlind", "韦珞", "Vexlo"};
constexpr const char* kLegacyTaskNames[] = {"Morlind-Elevated-Autostart", "Vexlo-Elevated-Autostart", "Vexlo"};
constexpr const char* kUninstallRoot = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kUninstallRootWow = "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr int kUninstallerPolls = 40;
constexpr std::int64_t kUninstallerPollMs = 250;
// The file name an installation of this edition gives its program.
constexpr const char* kInstalledProgramName = "Vexlo.exe";

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}
bool path_is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}
bool path_is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}
std::optional<fs::path> env_path(const char* name) {
  auto value = platform::get_env(name);
  if (!value) return std::nullopt;
  return path_from_utf8(*value);
}

// The program with each argument passed separately; its outcome does not matter to the clean-up.
void run_hidden_ignoring(const fs::path& program, const std::vector<std::string>& args) {
  (void)platform::run_hidden_and_wait(program, args);
}

bool same_canonical_path(const fs::path& a, const fs::path& b) {
  std::string key = canonical_path_key(path_to_utf8(a));
  return !key.empty() && key == canonical_path_key(path_to_utf8(b));
}

// Whether `inner` is `outer` or lies somewhere inside it, as the system resolves both.
bool path_within(const fs::path& inner, const fs::path& outer) {
  std::string inner_key = canonical_path_key(path_to_utf8(inner));
  std::string outer_key = canonical_path_key(path_to_utf8(outer));
  if (inner_key.empty() || outer_key.empty()) return false;
  if (inner_key == outer_key) return true;
  if (!outer_key.ends_with('/')) outer_key += '/';
  return inner_key.starts_with(outer_key);
}

// A folder that holds the running program (the running folder itself or one of its parents) is never
// removed: with it would go the program and the user's files beside it.
bool holds_running_program(const fs::path& folder) {
  auto dir = current_exe_dir();
  return dir && path_within(*dir, folder);
}

// Folders every Windows user has, of the user and of the system. A folder that is one of them or holds
// one is never an installation's own.
std::vector<fs::path> known_folders() {
  std::vector<fs::path> folders;
  for (const char* name : {"USERPROFILE", "LOCALAPPDATA", "APPDATA", "TEMP", "TMP", "PUBLIC", "ProgramData", "SystemRoot",
                           "windir", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "CommonProgramFiles", "OneDrive"})
    if (auto folder = env_path(name)) folders.push_back(*folder);
  if (auto profile = env_path("USERPROFILE"))
    for (const char* name : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos", "Favorites"})
      folders.push_back(*profile / name);
  if (auto local = env_path("LOCALAPPDATA")) folders.push_back(*local / "Programs");
  if (auto roaming = env_path("APPDATA")) folders.push_back(*roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs");
  if (auto windows = env_path("SystemRoot")) folders.push_back(*windows / "System32");
  return folders;
}

// The root of a drive, the system's among them (on the simulated machine, the machine's root).
bool is_drive_root(const fs::path& folder) {
  const fs::path key(canonical_path_key(path_to_utf8(folder)));
  return (!key.empty() && key.has_root_path() && key.relative_path().empty()) ||
         same_canonical_path(folder, platform::machine_root());
}

// Why a folder an uninstall entry names is never removed nor uninstalled: it holds the data folder, is
// a drive root, or is or holds a known folder. None for an ordinary folder.
std::optional<std::string> folder_never_removed(const fs::path& folder, const fs::path& data_dir) {
  if (folder.empty()) return std::nullopt;
  if (!data_dir.empty() && path_within(data_dir, folder)) return "包含数据目录";
  if (is_drive_root(folder)) return "是磁盘根目录";
  for (const auto& known : known_folders())
    if (path_within(known, folder)) return fmt::format("是或包含系统或用户的文件夹 {}", path_to_utf8(known));
  return std::nullopt;
}

bool remove_all_logged_error(const fs::path& path, std::error_code& ec) {
  if (path_is_dir(path)) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  return !ec;
}

// What the earlier edition's installer lays in its folder: the program, its uninstaller and the runtime
// its packages ship beside them (the Electron runtime of those releases). Only these are removed from an
// install folder: the folder an entry names may be one the user shares with other programs and files.
constexpr const char* kOldEditionFiles[] = {
    "Morlind.exe", "Uninstall Morlind.exe", "chrome_100_percent.pak", "chrome_200_percent.pak", "resources.pak",
    "icudtl.dat", "snapshot_blob.bin", "v8_context_snapshot.bin", "natives_blob.bin", "ffmpeg.dll",
    "d3dcompiler_47.dll", "libEGL.dll", "libGLESv2.dll", "vk_swiftshader.dll", "vk_swiftshader_icd.json",
    "vulkan-1.dll", "LICENSE.electron.txt", "LICENSES.chromium.html"};
constexpr const char* kOldEditionFolders[] = {"locales", "resources", "swiftshader"};

// Removes the earlier edition's own files and folders from its install folder, then the folder when
// nothing else is left in it; a folder that still holds other entries stays, and so do they. True when
// the old program and its uninstaller are gone.
bool remove_old_install_folder(const fs::path& folder) {
  const std::string shown = path_to_utf8(folder);
  std::error_code failure;
  for (const char* name : kOldEditionFiles) {
    std::error_code ec;
    if (path_is_file(folder / name) && !fs::remove(folder / name, ec) && !failure) failure = ec;
  }
  for (const char* name : kOldEditionFolders) {
    std::error_code ec;
    if (path_is_dir(folder / name) && fs::remove_all(folder / name, ec) == static_cast<std::uintmax_t>(-1) && !failure)
      failure = ec;
  }
  std::size_t others = 0;
  if (!failure) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++others;
    if (ec) failure = ec;
  }
  if (!failure && others == 0) fs::remove(folder, failure);
  if (failure) {
    write_log(LogLevel::Warn, fmt::format("[legacy] 旧版安装目录删除失败（可能需管理员权限）: {} ({})", shown, failure.message()));
  } else if (others > 0) {
    write_log(LogLevel::Warn,
              fmt::format("[legacy] 旧版安装目录中还有 {} 项不属于旧版的文件或文件夹，已删除旧版程序文件并保留该目录: {}", others, shown));
  } else {
    write_log(LogLevel::Info, fmt::format("[legacy] 已删除旧版安装目录: {}", shown));
  }
  return !path_exists(folder / "Morlind.exe") && !path_exists(folder / "Uninstall Morlind.exe");
}

std::string strip_install_path(std::string_view text) {
  std::string trimmed = trim_white_space(text);
  std::string_view view = trimmed;
  while (!view.empty() && view.front() == '"') view.remove_prefix(1);
  while (!view.empty() && view.back() == '"') view.remove_suffix(1);
  return std::string(view);
}

void delete_compat_value(const fs::path& install_location) {
  (void)reg_write_string(Hive::CurrentUser, kLayersKey, path_to_utf8(install_location / "Morlind.exe"), std::nullopt);
}

// S1
void sweep_shortcuts() {
  std::vector<fs::path> folders;
  if (auto d = env_path("APPDATA")) folders.push_back(*d / "Microsoft" / "Windows" / "Start Menu" / "Programs");
  if (auto d = env_path("ProgramData")) folders.push_back(*d / "Microsoft" / "Windows" / "Start Menu" / "Programs");
  if (auto d = env_path("PUBLIC")) folders.push_back(*d / "Desktop");
  if (auto d = env_path("USERPROFILE")) folders.push_back(*d / "Desktop");
  fs::path running = platform::current_exe_path();
  std::optional<std::string> running_text;
  if (!running.empty()) running_text = normalize_path_text(path_to_utf8(running));
  for (const auto& folder : folders) {
    for (const char* name : {"韦珞.lnk", "Vexlo.lnk", "Morlind.lnk"}) {
      fs::path link = folder / name;
      if (!path_is_file(link)) continue;
      std::ifstream in(link, std::ios::binary);
      if (!in) continue;
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.bad()) continue;
      std::u16string units;
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
      std::string search = normalize_path_text(utf16_to_utf8(units)) + "\n" + normalize_path_text(utf16_to_utf8(utf8_to_utf16(bytes)));
      if (running_text && search.find(*running_text) != std::string::npos) continue;
      bool remove = std::string_view(name) == "Morlind.lnk" || search.find("MORLIND.EXE") != std::string::npos ||
                    search.find("\\VEXLO\\VEXLO.EXE") != std::string::npos;
      if (!remove) continue;
      std::error_code ec;
      if (fs::remove(link, ec)) write_log(LogLevel::Info, fmt::format("[legacy] 已删除旧版快捷方式: {}", path_to_utf8(link)));
    }
  }
}

// S2
void sweep_electron_cache() {
  auto appdata = env_path("APPDATA");
  if (!appdata) return;
  std::error_code ec;
  fs::directory_iterator it(*appdata / "morlind", ec), end;
  if (ec) return;
  std::vector<fs::path> entries;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (ascii_lower(path_to_utf8(it->path().filename())) != "data") entries.push_back(it->path());
  }
  int removed = 0;
  for (const auto& entry : entries) {
    std::error_code rc;
    if (remove_all_logged_error(entry, rc)) ++removed;
  }
  if (removed > 0) write_log(LogLevel::Info, fmt::format("[legacy] 已清理 {} 个旧版 Electron 缓存项", removed));
}

// S3
void sweep_old_folders() {
  auto local = env_path("LOCALAPPDATA");
  if (!local) return;
  remove_owned_leftover(*local / "Programs" / "morlind", {"Morlind.exe", "Uninstall Morlind.exe"});
  remove_owned_leftover(*local / "morlind", {"Morlind.exe", "Uninstall Morlind.exe"});
  remove_owned_leftover(*local / "morlind-updater", {"pending"});
  fs::path chinese = *local / "韦珞";
  if (path_exists(chinese)) {
    remove_owned_leftover(chinese, {"Vexlo.exe", "vexlo.exe", "uninstall.exe"});
    if (!path_exists(chinese)) (void)delete_registry_tree(Hive::CurrentUser, std::string(kUninstallRoot) + "\\韦珞");
  }
  std::error_code ec;
  if (auto appdata = env_path("APPDATA"); appdata && path_is_dir(*appdata / "vexlo_com.clip")) {
    fs::remove_all(*appdata / "vexlo_com.clip", ec);
    write_log(LogLevel::Info, "[legacy] 已清理原生版 WebView 数据");
  }
  if (path_is_dir(*local / "vexlo_com.clip")) {
    fs::remove_all(*local / "vexlo_com.clip", ec);
    write_log(LogLevel::Info, "[legacy] 已清理原生版 WebView 数据（LocalAppData）");
  }
}

std::optional<std::string> current_dir_key() {
  auto dir = current_exe_dir();
  if (!dir) return std::nullopt;
  return canonical_path_key(path_to_utf8(*dir));
}

// A folder that holds a program of this edition: another copy is installed there, and its registration
// is not stale. This edition's program is the installed one's file, whatever the running copy is called
// (a portable or renamed copy, or the simulated machine's program); a file of the running program's own
// name counts as well.
bool holds_this_editions_program(const fs::path& folder) {
  if (folder.empty()) return false;
  if (path_is_file(folder / kInstalledProgramName)) return true;
  const fs::path running = platform::current_exe_path().filename();
  return !running.empty() && path_is_file(folder / running);
}

// S4
void sweep_install_path_value(const std::optional<std::string>& dir) {
  auto value = reg_read_string(Hive::CurrentUser, kVexloKey, "");
  if (!value) return;
  const std::string folder = strip_install_path(*value);
  if (dir && canonical_path_key(folder) == *dir) return;
  if (holds_this_editions_program(path_from_utf8(folder))) return;
  (void)reg_write_string(Hive::CurrentUser, kVexloKey, "", std::nullopt);
  write_log(LogLevel::Info, "[legacy] 已删除失效的旧版安装路径注册表值");
}

// S5
void sweep_uninstall_keys(const std::optional<std::string>& dir) {
  const std::pair<Hive, const char*> roots[] = {
      {Hive::CurrentUser, kUninstallRoot}, {Hive::LocalMachine, kUninstallRoot}, {Hive::LocalMachine, kUninstallRootWow}};
  for (const auto& [hive, root] : roots) {
    std::string key = std::string(root) + "\\Vexlo";
    // The running program's entry when either its install location or its uninstaller's folder is the
    // running folder: an entry naming another location may still carry this program's uninstaller.
    // Another copy's entry when a folder it names holds this edition's program.
    std::vector<fs::path> folders;
    if (auto location = reg_read_string(hive, key, "InstallLocation")) folders.push_back(path_from_utf8(strip_install_path(*location)));
    if (auto uninstall = reg_read_string(hive, key, "UninstallString")) {
      if (auto split = split_command_line(*uninstall)) folders.push_back(path_from_utf8(split->first).parent_path());
    }
    const bool ours = std::ranges::any_of(folders, [&](const fs::path& folder) {
      return !folder.empty() && ((dir && canonical_path_key(path_to_utf8(folder)) == *dir) || holds_this_editions_program(folder));
    });
    if (ours) continue;
    if (platform::reg_open_for_read(hive, key) != platform::kErrorSuccess) continue;
    if (delete_registry_tree(hive, key)) {
      write_log(LogLevel::Info, fmt::format("[legacy] 已删除失效的旧版卸载注册表项: {}", key));
    } else {
      write_log(LogLevel::Warn, fmt::format("[legacy] 旧版卸载注册表项删除失败（可能需要管理员权限）: {}", key));
    }
  }
}

// S6
void sweep_temp_files() {
  auto temp = env_path("TEMP");
  if (!temp) return;
  std::error_code ec;
  fs::path backup = *temp / "Vexlo-legacy-data-backup";
  bool backup_existed = path_is_dir(backup);
  if (backup_existed) fs::remove_all(backup, ec);
  if (backup_existed && !ec)
    write_log(LogLevel::Info, fmt::format("[legacy] 已删除旧版临时备份: {}", path_to_utf8(backup)));
  fs::path script = *temp / "Vexlo-legacy-uninstall.ps1";
  if (path_is_file(script) && fs::remove(script, ec)) write_log(LogLevel::Info, "[legacy] 已删除旧版卸载临时脚本");
}

// S7
void sweep_updater_cache() {
  auto local = env_path("LOCALAPPDATA");
  if (!local || !path_exists(*local / "morlind-updater")) return;
  std::error_code ec;
  fs::remove_all(*local / "morlind-updater", ec);
  write_log(LogLevel::Info, "[legacy] 已清理旧版更新缓存");
}

// S8
void sweep_compat_entries() {
  std::vector<std::string> ours;
  for (const auto& path : current_program_paths()) ours.push_back(canonical_path_key(path));
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
    if (platform::reg_open_for_read(hive, kLayersKey) != platform::kErrorSuccess) continue;
    std::vector<std::string> names;
    for (std::uint32_t index = 0;; ++index) {
      auto name = platform::reg_enum_value(hive, kLayersKey, index, 1024);
      if (!name) break;
      names.push_back(*name);
    }
    for (const auto& name : names) {
      std::string normalized = normalize_path_text(name);
      if (!normalized.ends_with("\\MORLIND.EXE") && !normalized.ends_with("\\VEXLO.EXE")) continue;
      if (std::find(ours.begin(), ours.end(), canonical_path_key(name)) != ours.end()) continue;
      if (reg_write_string(hive, kLayersKey, name, std::nullopt))
        write_log(LogLevel::Info, fmt::format("[legacy] 已删除旧版兼容性注册表项: {}", name));
    }
  }
}

}  // namespace

void clean_legacy_install(const LegacyInstall& install, const std::optional<fs::path>& exe_dir, const fs::path& data_dir) {
  bool own_folder = false;
  if (auto local = env_path("LOCALAPPDATA")) {
    fs::path reference = *local / "Vexlo";
    own_folder = same_canonical_path(reference, install.install_location) ||
                 (install.uninstaller.has_parent_path() && same_canonical_path(reference, install.uninstaller.parent_path()));
  }
  // Compared as the system resolves them: a registered location spelled with a trailing separator, in
  // other letter case or through ".." is still the running program's folder. An entry is the running
  // program's when the running folder lies inside its install location or its uninstaller's folder
  // (the folder itself, or a folder that holds it): its uninstaller, or removing that folder, would
  // remove the running program and the user's files beside it.
  const bool location_is_running_dir = exe_dir && same_canonical_path(install.install_location, *exe_dir);
  bool is_running_dir = exe_dir && (path_within(*exe_dir, install.install_location) ||
                                    (install.uninstaller.has_parent_path() &&
                                     path_within(*exe_dir, install.uninstaller.parent_path())));
  // A location that holds the user's data or a folder of the system (an entry can name any folder)
  // is left as it is, files, uninstaller and entry alike.
  // The line names the folder that decided it: the install location, or else the uninstaller's folder.
  std::optional<std::string> kept_because;
  if (!own_folder && !location_is_running_dir) {
    if (auto why = folder_never_removed(install.install_location, data_dir)) {
      kept_because = fmt::format("安装于 {}）{}", path_to_utf8(install.install_location), *why);
    } else if (install.uninstaller.has_parent_path()) {
      if (auto why = folder_never_removed(install.uninstaller.parent_path(), data_dir))
        kept_because = fmt::format("卸载程序位于 {}）{}", path_to_utf8(install.uninstaller.parent_path()), *why);
    }
  }
  if (kept_because) {
    write_log(LogLevel::Warn, fmt::format("[legacy] 旧版卸载登记（{}，未运行卸载程序，未删除任何文件，已保留该登记", *kept_because));
  } else if (!own_folder && is_running_dir) {
    std::error_code ec;
    fs::remove(install.install_location / "Morlind.exe", ec);
    fs::remove(install.install_location / "Uninstall Morlind.exe", ec);
    (void)delete_registry_tree(install.hive, install.key_path);
    delete_compat_value(install.install_location);
    if (location_is_running_dir) {
      write_log(LogLevel::Warn, "[legacy] 旧版卸载登记指向当前安装目录，已保留程序文件并移除旧登记");
    } else {
      write_log(LogLevel::Warn,
                fmt::format("[legacy] 旧版卸载登记（安装于 {}）包含当前程序所在目录，未运行卸载程序、未删除该目录，已移除旧登记",
                            path_to_utf8(install.install_location)));
    }
  } else if (!own_folder) {
    if (path_is_file(install.uninstaller)) {
      if (install.hive == Hive::LocalMachine) {
        write_log(LogLevel::Warn, "[legacy] 旧版Vexlo为全用户安装，静默卸载需要管理员权限；尝试直接清理目录");
      } else {
        std::vector<std::string> args = split_white_space(install.uninstall_args);
        args.emplace_back("/S");
        write_log(LogLevel::Warn, fmt::format("[legacy] 正在卸载旧版Vexlo: {}", path_to_utf8(install.uninstaller)));
        run_hidden_ignoring(install.uninstaller, args);
        for (int i = 0; i < kUninstallerPolls && path_is_file(install.uninstaller); ++i) desktop_sleep_ms(kUninstallerPollMs);
      }
    }
    bool old_files_removed = false;
    if (path_exists(install.install_location) && !holds_running_program(install.install_location) &&
        (path_is_file(install.install_location / "Morlind.exe") || path_is_file(install.install_location / "Uninstall Morlind.exe")))
      old_files_removed = remove_old_install_folder(install.install_location);
    // The entry goes with the folder, or with the old program when the folder stays for the user's files.
    if (old_files_removed || !path_exists(install.install_location))
      (void)delete_registry_tree(install.hive, install.key_path);
    delete_compat_value(install.install_location);
  }
  remove_legacy_run_values();
  if (!is_running_dir) delete_compat_value(install.install_location);
  for (const char* task : kLegacyTaskNames) remove_legacy_task(task);
}

std::string canonical_path_key(std::string_view text) {
  if (text.empty()) return {};
  std::string slashed(text);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  // Short (8.3) names spelled out first: "C:/PROGRA~1/Vexlo" is the folder "C:/Program Files/Vexlo".
  fs::path path = platform::long_path_name(path_from_utf8(slashed));
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  // Both turn the separators into the system's own ("\" on Windows): the key is spelled with "/" again,
  // so that a folder's key followed by "/" begins the key of everything inside it on every system.
  std::string key = path_to_utf8(ec ? path.lexically_normal() : resolved.lexically_normal());
  for (char& c : key)
    if (c == '\\') c = '/';
  while (key.size() > 1 && key.back() == '/' && key[key.size() - 2] != ':') key.pop_back();
  return path_case_key(key);
}

std::string normalize_path_text(std::string_view text) {
  std::string out = path_case_key(text);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::optional<fs::path> current_exe_dir() {
  fs::path exe = platform::current_exe_path();
  if (exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::vector<std::string> current_program_paths() {
  std::vector<std::string> paths;
  fs::path running = platform::current_exe_path();
  if (!running.empty()) paths.push_back(normalize_path_text(path_to_utf8(running)));
  if (auto exe = current_exe_path()) {
    std::string normalized = normalize_path_text(*exe);
    if (std::find(paths.begin(), paths.end(), normalized) == paths.end()) paths.push_back(normalized);
  }
  return paths;
}

bool points_to_current_program(std::string_view command, const std::vector<std::string>& paths) {
  std::optional<std::string> exe;
  if (auto split = split_command_line(command)) exe = normalize_path_text(split->first);
  std::string whole = normalize_path_text(command);
  for (const auto& path : paths)
    if ((exe && *exe == path) || whole.find(path) != std::string::npos) return true;
  return false;
}

bool points_to_legacy_program(std::string_view command, const std::vector<std::string>& paths) {
  if (points_to_current_program(command, paths)) return false;
  auto split = split_command_line(command);
  std::string text = split && !split->first.empty() ? normalize_path_text(split->first) : normalize_path_text(command);
  return text.ends_with("\\MORLIND.EXE") || text.ends_with("\\VEXLO.EXE");
}

void remove_legacy_run_values() {
  auto paths = current_program_paths();
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
    for (const char* name : kRunValueNames) {
      auto value = reg_read_string(hive, kRunKey, name);
      if (!value || value->empty()) continue;
      bool remove = std::string_view(name) == "Vexlo"
                        ? !points_to_current_program(*value, paths) && points_to_legacy_program(*value, paths)
                        : points_to_current_program(*value, paths) || points_to_legacy_program(*value, paths);
      if (remove && reg_write_string(hive, kRunKey, name, std::nullopt))
        write_log(LogLevel::Info, fmt::format("[legacy] 已删除旧版自启注册表值: {}", name));
    }
  }
  for (const char* task : kLegacyTaskNames) remove_legacy_task(task);
}

void remove_legacy_task(const std::string& name) {
  if (task_file_exists(name) != TaskPresence::Exists) return;
  if (!delete_task_if_owned(name)) write_log(LogLevel::Warn, "[legacy] 旧自启任务清理失败，已保留任务");
}

void remove_owned_leftover(const fs::path& path, const std::vector<std::string>& markers) {
  if (!path_exists(path)) return;
  if (holds_running_program(path)) return;
  bool owned = false;
  for (const auto& marker : markers) owned = owned || path_exists(path / marker);
  if (!owned && path_is_dir(path)) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    owned = !ec && it == fs::directory_iterator();
  }
  if (!owned) {
    write_log(LogLevel::Warn, fmt::format("[legacy] 跳过无法确认归属的目录: {}", path_to_utf8(path)));
    return;
  }
  std::error_code ec;
  if (remove_all_logged_error(path, ec)) {
    write_log(LogLevel::Info, fmt::format("[legacy] 已删除旧版残留: {}", path_to_utf8(path)));
  } else {
    write_log(LogLevel::Warn, fmt::format("[legacy] 旧版残留删除失败: {} ({})", path_to_utf8(path), ec.message()));
  }
}

bool delete_registry_tree(Hive hive, const std::string& key) {
  auto rc = platform::reg_delete_tree(hive, key);
  return rc == platform::kErrorSuccess || rc == platform::kErrorFileNotFound;
}

void run_legacy_sweeps() {
  auto dir = current_dir_key();
  sweep_shortcuts();
  sweep_electron_cache();
  sweep_old_folders();
  sweep_install_path_value(dir);
  sweep_uninstall_keys(dir);
  sweep_temp_files();
  sweep_updater_cache();
  sweep_compat_entries();
}

void run_legacy_cleanup(const fs::path& data_dir) {
  auto installs = find_legacy_installs();
  bool dry_run = platform::get_env("VEXLO_LEGACY_CLEANUP_DRY_RUN").has_value();
  for (const auto& install : installs)
    write_log(LogLevel::Warn, fmt::format("[legacy] 检测到旧版 Electron / 原生版Vexlo {}（{}，安装于 {}）",
                                          install.display_version.value_or(""), install.display_name.value_or(""),
                                          path_to_utf8(install.install_location)));
  if (dry_run) {
    write_log(LogLevel::Info, "[legacy] dry-run：仅检测，不执行清理");
    return;
  }
  if (!installs.empty()) {
    fs::path taskkill = system32_path("taskkill.exe");
    run_hidden_ignoring(taskkill, {"/F", "/IM", "Morlind.exe"});
    run_hidden_ignoring(taskkill, {"/F", "/FI", "IMAGENAME eq VexloHelper*"});
  }
  remove_legacy_run_values();
  auto exe_dir = current_exe_dir();
  for (const auto& install : installs) clean_legacy_install(install, exe_dir, data_dir);
  run_legacy_sweeps();
  if (!path_exists(data_dir / "clipboard-data.json")) remove_legacy_leftovers(data_dir, true);
  if (find_legacy_installs().empty()) {
    std::ofstream marker(data_dir / ".legacy-cleanup-v2.done", std::ios::binary | std::ios::trunc);
    marker << "ok";
  }
  write_log(LogLevel::Info, "[legacy] 旧版残留清理完成");
}

void run_legacy_cleanup_thread(const fs::path& data_dir) {
  desktop_sleep_ms(1500);
  run_legacy_cleanup(data_dir);
}

}  // namespace vexlo
