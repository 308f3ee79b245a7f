/*
 * Carries out the updater's IPC commands, leaving checks, downloads and installation to the other
 * updater functions. A download is claimed through g_update_download_running, tested against the
 * updater state under its lock, and then run on a thread of its own. That thread fetches the
 * manifest again and passes the package on to download_update_package. Download and installation
 * trouble reaches the windows as events while the command returns null; only skip_update_version
 * hands an error back to its caller.
 */
#include "updater/commands.hpp"

#include "core/settings.hpp"
#include "core/settings_snapshot.hpp"
#include "core/state.hpp"
#include "desktop/panel.hpp"
#include "desktop/process_paths.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/http_client.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"
#include "util/text.hpp"

namespace vexlo::updater_commands {

namespace {

void manual_error(const fw::AppHandle& app, const std::string& message) {
  emit_update_event(app, "update-error", {{"manual", true}, {"message", message}});
}

// The download thread: the package's location, digest and signature come from a manifest fetched now;
// the pending record only fixes which version is acceptable.
void run_update_download(const fw::AppHandle& app, const std::string& base, const PendingUpdate& pending,
                         bool automatic) {
  auto body = fetch_update_manifest(join_update_url(base, "latest.yml"));
  std::optional<UpdateInfo> info;
  if (body) info = parse_latest_yml(*body);
  // Empty both when the fetch failed after its retries and when the text did not parse, so the two
  // cases share one message.
  if (!info) {
    manual_error(app, "更新信息读取失败");
  } else if (info->version != pending.version) {
    // With 1.4.0 pending and 1.5.0 now in the manifest, nothing is downloaded and the user has to
    // check again.
    manual_error(app, "更新版本已变化，请重新检查更新");
  } else {
    download_update_package(app, base, info->path, info->sha512, info->signature, automatic);
  }
  // Every branch above ends here, which releases the claim download_update made before it started
  // this thread.
  g_update_download_running.store(false);
}

}  // namespace

CommandResult check_for_updates(const CommandContext& context, const CommandArgs& args) {
  start_update_check(context.app, args.opt_bool("manual").value_or(true));
  return nullptr;
}

CommandResult download_update(const CommandContext& context, const CommandArgs&) {
  const auto& app = context.app;
  if (detect_portable_mode()) {
    manual_error(app, "便携版请前往官网下载新版本");
    return nullptr;
  }
  bool expected = false;
  // Claims the single download slot; a second request while one runs returns quietly. From here
  // on, each return that starts no thread must lower the flag itself, or later downloads would be
  // refused.
  if (!g_update_download_running.compare_exchange_strong(expected, true)) return nullptr;
  auto state = app.state<AppState>();
  PendingUpdate pending;
  bool automatic = false;
  {
    auto updater = state->updater_state.lock();
    // A recorded downloaded_path means a package is already waiting, so it is not fetched twice.
    if (updater->check_running || updater->downloaded_path) {
      g_update_download_running.store(false);
      return nullptr;
    }
    // Read by download_update_package once the package has passed its checks, to go straight on to
    // installation.
    updater->install_after_download = true;
    if (!updater->pending) {
      // Emitted while the updater lock is held: delivery never calls back into the updater.
      manual_error(app, "没有可下载的更新，请先检查更新");
      g_update_download_running.store(false);
      return nullptr;
    }
    // Copied so that the download thread can compare versions without holding the updater lock.
    pending = *updater->pending;
    automatic = updater->auto_mode;
  }
  auto base = normalize_update_url(snapshot_settings(*state).update_url);
  if (!base) {
    manual_error(app, "更新地址无效");
    g_update_download_running.store(false);
    return nullptr;
  }
  emit_update_event(app, "update-progress", {{"percent", 0}, {"total", 0}, {"transferred", 0}});
  bool started = fw::spawn_named_thread(
      "", [app, url = *base, pending, automatic] { run_update_download(app, url, pending, automatic); });
  // Without a thread nothing else would lower the flag.
  if (!started) g_update_download_running.store(false);
  return nullptr;
}

CommandResult install_update(const CommandContext& context, const CommandArgs&) {
  install_downloaded_update(context.app);
  return nullptr;
}

CommandResult skip_update_version(const CommandContext& context, const CommandArgs& args) {
  std::string version = trim_white_space(args.text("version"));
  if (version.empty() || version.size() > 128 || !is_valid_semver(version))
    return std::unexpected(std::string("无效的版本号"));
  auto& state = *context.app.state<AppState>();
  {
    auto settings = state.settings.lock();
    // Skipping the same version twice neither writes the file nor sends an event.
    if (settings->skipped_update_version == version) return nullptr;
    AppSettings copy = clone_settings(*settings);
    copy.skipped_update_version = version;
    // The copy is saved before it replaces the settings in memory, so a failed write leaves the
    // old settings in force.
    if (auto saved = save_settings_file(state.settings_path, copy); !saved) return std::unexpected(saved.error());
    *settings = std::move(copy);
  }
  emit_signal_event(context.app, "settings-changed");
  return nullptr;
}

CommandResult get_next_update_check_at(const CommandContext& context, const CommandArgs&) {
  return OrderedJson(context.app.state<AppState>()->updater_state.lock()->next_check_at);
}

CommandResult update_dialog_ready(const CommandContext& context, const CommandArgs&) {
  context.app.state<AppState>()->update_dialog_ready.store(true);
  emit_pending_update_success(context.app);
  return nullptr;
}

}  // namespace vexlo::updater_commands
