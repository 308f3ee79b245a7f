/*
 * Installs a downloaded update over the existing installation and ends the program. It verifies
 * the package again, has the windows flushed, picks a folder from the registry and earlier
 * installations, starts the installer silently and then exits. g_update_install_in_progress admits
 * one run at a time and stays raised once the installer has started. The lookup functions can be
 * replaced through shared sources guarded by a mutex.
 */
#include "updater/install.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/state.hpp"
#include "desktop/notes_flush.hpp"
#include "desktop/panel_events.hpp"
#include "desktop/process_paths.hpp"
#include "desktop/registry.hpp"
#include "legacy/installs.hpp"
#include "platform/process.hpp"
#include "updater/check.hpp"
#include "updater/signature.hpp"
#include "updater/updater_clock.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

namespace fs = std::filesystem;

std::mutex g_sources_mutex;
InstallTargetSources g_sources;

// The registry and the earlier-edition finder, unless a test put its own in.
InstallTargetSources sources() {
  InstallTargetSources s;
  {
    std::lock_guard lock(g_sources_mutex);
    // Copied under the lock, so the lookups themselves run without it.
    s = g_sources;
  }
  // Each missing function is filled in on its own, so a test may replace just one of them.
  if (!s.read_registry)
    s.read_registry = [](RegistryHive hive, const std::string& key, const std::string& value) {
      return reg_read_string(hive == RegistryHive::CurrentUser ? Hive::CurrentUser : Hive::LocalMachine, key, value);
    };
  if (!s.legacy_install_locations)
    s.legacy_install_locations = [] {
      std::vector<std::string> folders;
      for (const auto& install : find_legacy_installs()) folders.push_back(path_to_utf8(install.install_location));
      return folders;
    };
  return s;
}

// Trims, strips the quotes at both ends and trims again, so the quoted text "D:\Vexlo " gives
// D:\Vexlo. Text made only of quotes becomes empty, which the caller skips.
std::string unquote(std::string_view text) {
  std::string t = trim_white_space(text);
  std::size_t b = 0, e = t.size();
  while (b < e && t[b] == '"') ++b;
  while (e > b && t[e - 1] == '"') --e;
  return trim_white_space(std::string_view(t).substr(b, e - b));
}

bool holds_file(const std::string& folder, const char* name) {
  std::error_code ec;
  // With the error_code form, a missing or unreadable folder counts as not holding the file
  // instead of throwing.
  return fs::is_regular_file(path_from_utf8(folder) / name, ec);
}

}  // namespace

void set_install_target_sources(InstallTargetSources s) {
  std::lock_guard lock(g_sources_mutex);
  g_sources = std::move(s);
}

std::vector<std::string> collect_install_targets() {
  auto src = sources();
  std::vector<std::string> targets;
  {
    struct Value {
      RegistryHive hive;
      const char* key;
      const char* name;
    };
    // In order of preference: the current user's entries come before the machine-wide one.
    static constexpr Value kValues[] = {
        {RegistryHive::CurrentUser, "Software\\Vexlo\\Vexlo", ""},
        {RegistryHive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vexlo", "InstallLocation"},
        {RegistryHive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vexlo",
         "InstallLocation"},
    };
    for (const auto& v : kValues) {
      auto text = src.read_registry(v.hive, v.key, v.name);
      if (!text) continue;
      std::string folder = unquote(*text);
      if (!folder.empty() && holds_file(folder, "Vexlo.exe")) {
        targets.push_back(folder);
        // The first entry whose folder really holds Vexlo.exe wins; a stale entry is passed over.
        break;
      }
    }
  }
  {
    // Added after the registry's folder, so choose_install_folder turns to these only when that
    // one is absent or unusable.
    for (const auto& folder : src.legacy_install_locations())
      if (holds_file(folder, "Morlind.exe") || holds_file(folder, "Uninstall Morlind.exe")) targets.push_back(folder);
  }
  return targets;
}

// Returns the first folder that exists and accepts a new file, keeping the caller's order of
// preference.
std::optional<std::string> choose_install_folder(const std::vector<std::string>& targets) {
  std::vector<std::string> seen;
  for (const auto& folder : targets) {
    // Windows paths ignore letter case, so C:\Apps and c:\apps are probed once. Only ASCII letters
    // are folded.
    std::string key = ascii_lower(folder);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    std::error_code ec;
    if (fs::is_directory(path_from_utf8(folder), ec)) {
      // Creating a real file shows whether this process can write there; it is closed before
      // removal.
      auto probe = path_from_utf8(folder) / ".Vexlo-update-write-test";
      std::ofstream out(probe, std::ios::binary | std::ios::trunc);
      if (out) {
        out.close();
        fs::remove(probe, ec);
        write_log(LogLevel::Info, "[updater] 更新安装目标沿用上次安装目录: " + folder);
        return folder;
      }
    }
    write_log(LogLevel::Warn, "[legacy] 安装目录不可写，尝试下一个更新目标: " + folder);
  }
  // The installer then gets no /D= argument.
  return std::nullopt;
}

std::string installer_arguments(const std::optional<std::string>& folder) {
  std::string args = "/S /VX_RESTART";
  // The folder goes last and without quotes, the form NSIS installers expect of /D=. For D:\My
  // Apps\Vexlo the result is /S /VX_RESTART /D=D:\My Apps\Vexlo.
  if (folder) args += " /D=" + *folder;
  return args;
}

void write_pending_update_install(const fw::AppHandle& app, const std::string& version) {
  auto path = app.state<AppState>()->data_dir / "pending-update-install.json";
  nlohmann::ordered_json record{{"at", updater_now_ms()}, {"version", version}};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << record.dump();
}

void install_downloaded_update(const fw::AppHandle& app) {
  auto fail = [&](const std::string& message, std::optional<bool> retry) {
    fw::Json payload{{"manual", true}, {"message", message}};
    if (retry) payload["retryInstall"] = *retry;
    emit_update_event(app, "update-error", payload);
  };
  if (detect_portable_mode()) return fail("便携版请前往官网下载新版本", std::nullopt);
  // A second call during a running installation returns without an event. The portable check comes
  // first, so its return has no flag to lower.
  if (g_update_install_in_progress.exchange(true)) return;
  auto state = app.state<AppState>();
  auto lower_install_running = [&] { state->updater_state.lock()->install_running = false; };

  std::optional<fs::path> file;
  std::optional<std::string> version, signature;
  {
    // Takes copies and releases the lock, because the steps below are slow and some of them lock
    // the state again.
    auto updater = state->updater_state.lock();
    file = updater->downloaded_path;
    version = updater->offered_version;
    signature = updater->signature;
  }
  // True only when the installer was started. In the failing returns the comma sends the event
  // first and then yields false, which lowers the in-progress flag below.
  bool ended = [&] {
    if (!file) return fail("尚未下载更新包", std::nullopt), false;
    // Checked again although the downloader did so, since the file may have lain on disk for a
    // while.
    if (auto verified = verify_update_signature(*file, signature.value_or(""), version.value_or("")); !verified) {
      {
        auto updater = state->updater_state.lock();
        updater->install_running = false;
        // Forgetting the rejected package also lets download_update accept a new request, which it
        // refuses while a path is recorded.
        updater->downloaded_path.reset();
        updater->signature.reset();
      }
      std::error_code ec;
      fs::remove(*file, ec);
      return fail(verified.error(), std::nullopt), false;
    }
    // Runs before the installer starts, so a failed flush leaves the program open and the package
    // in place for another try.
    if (auto flushed = flush_windows_before_quit(app); !flushed) {
      lower_install_running();
      return fail(flushed.error(), true), false;
    }
    auto folder = choose_install_folder(collect_install_targets());
    auto started = platform::start_process_raw(*file, installer_arguments(folder));
    if (!started) {
      lower_install_running();
      write_log(LogLevel::Error, "启动更新安装失败: " + started.error());
      return fail("启动安装失败，请手动重试", true), false;
    }
    // Written only after the installer has started, so a failed start leaves no record of a
    // pending installation.
    if (version) write_pending_update_install(app, *version);
    // Raised before exit_app, so code that runs during the exit already sees it.
    state->quitting.store(true);
    exit_app(app, 0);
    return true;
  }();
  // After a started installer the program is ending: no second installation may begin meanwhile.
  if (!ended) g_update_install_in_progress.store(false);
}

void start_install_thread(const fw::AppHandle& app) {
  (void)fw::spawn_named_thread("", [app] {
    // The pause is spent on the new thread, so the download that asked for the installation can
    // finish meanwhile.
    updater_sleep_ms(2000);
    install_downloaded_update(app);
  });
}

}  // namespace vexlo
