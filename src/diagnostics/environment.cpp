/*
 * Gathers facts about the system, the program and the clipboard capture into one JSON object for
 * diagnostics. Small pure functions turn raw values into text or a verdict, and
 * collect_environment_info feeds them from the registry, the platform layer and AppState. Values
 * that cannot be read mostly become empty, zero or null, so one missing fact does not stop the
 * report. The settings are copied once at the start, so the fields based on them agree with each
 * other.
 */
#include "diagnostics/environment.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "core/app_config.hpp"
#include "core/settings_snapshot.hpp"
#include "core/state.hpp"
#include "clipboard/monitor.hpp"
#include "clipboard/win_v.hpp"
#include "desktop/autostart.hpp"
#include "desktop/elevation.hpp"
#include "desktop/process_paths.hpp"
#include "desktop/registry.hpp"
#include "desktop/window_builder.hpp"
#include "diagnostics/serial.hpp"
#include "platform/env.hpp"
#include "platform/machine_info.hpp"
#include "platform/windows.hpp"
#include "util/path_text.hpp"
#include "util/text_case.hpp"
#include "util/text.hpp"

namespace vexlo {
namespace {

std::optional<std::string> hklm_text(const std::string& key, const std::string& name) {
  return reg_read_string(Hive::LocalMachine, key, name);
}

std::optional<std::uint32_t> hklm_dword(const std::string& key, const std::string& name) {
  auto value = platform::reg_get_dword(Hive::LocalMachine, key, name);
  return value ? std::optional(*value) : std::nullopt;
}

// The elevated log-on task of this user: none when the user's SID is unknown.
std::optional<bool> elevated_task_exists() {
  auto sid = current_user_sid();
  // None means unknown, which autostart_status reports as null instead of false.
  if (!sid) return std::nullopt;
  return task_file_exists("Vexlo-Elevated-" + *sid) == TaskPresence::Exists;
}

// Takes digits with at most one leading plus sign; blanks, a minus sign or empty text give none.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow: "4294967295" passes and
    // "4294967296" gives none.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Continues after the inserted text, so a replacement that contains `from` is not replaced again.
// `from` must not be empty, or the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

OrderedJson capture_health(AppState& state) {
  // Works on one snapshot, so the monitor fields below belong to the same moment. The listener
  // values are separate atomics and may be slightly newer.
  MonitorSequenceState monitor = state.monitor_state.snapshot();
  platform::Hwnd listener = LISTENER_HWND.load();
  OrderedJson out = OrderedJson::object();
  out["seq"] = monitor.last_seq ? OrderedJson(*monitor.last_seq) : OrderedJson(nullptr);
  out["seqFrozenFallback"] = false;
  // Without a sequence number the capture time is reported as 0, whatever the snapshot holds.
  out["lastCaptureAt"] = monitor.last_seq ? monitor.last_capture_at : 0;
  out["emptyReadAbandons"] = monitor.empty_read_abandons;
  out["pendingRecovery"] = monitor.pending_recovery;
  out["listenerWindowAlive"] = listener != 0 && platform::is_window(listener);
  out["listenerMessages"] = LISTENER_UPDATE_COUNT.load();
  return out;
}

}  // namespace

std::string os_version_text(std::string_view build) { return "windows 10.0." + std::string(build); }

std::string os_name_text(std::string_view product, std::string_view display_version, std::string_view build) {
  std::string name(product);
  // Windows 11 starts at build 22000, but the registry's product name still says Windows 10.
  // "Windows 10 Pro" with "23H2" and build "22631" becomes "Windows 11 Pro 23H2". A build that is
  // not a number leaves the name unchanged.
  if (auto number = parse_u32(build); number && *number >= 22000) name = replace_all(name, "Windows 10", "Windows 11");
  if (!display_version.empty()) name += " " + std::string(display_version);
  return name;
}

double memory_gb(std::optional<std::uint64_t> bytes) {
  if (!bytes) return 0;
  double gib = static_cast<double>(*bytes) / 1024.0 / 1024.0 / 1024.0;
  // Rounds to one decimal: 16,890,000,000 bytes are about 15.73 GiB and give 15.7.
  return std::round(gib * 10.0) / 10.0;
}

std::string display_text(std::size_t monitors, std::int32_t width, std::int32_t height, std::uint32_t dpi) {
  // 96 DPI is 100 %, so 144 gives 150.
  double scaled = std::round(static_cast<double>(dpi) / 96.0 * 100.0);
  // Capped before the cast, because converting a double outside the integer's range is undefined.
  auto percent = static_cast<std::int32_t>(std::min(scaled, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
  std::string size = std::to_string(width) + "×" + std::to_string(height) + " @" + std::to_string(percent) + "%";
  if (monitors >= 2) return std::to_string(monitors) + " 台 · 主屏 " + size;
  return size;
}

// Compares the settings with what is really registered. Administrator mode expects the task and no
// Run entry, normal mode expects the exact Run entry and no task, and disabled expects neither.
OrderedJson autostart_status(const AutoStartFacts& f) {
  // The Run value must match this text exactly, quotes and argument included, so an entry left
  // from another folder counts as unhealthy.
  std::string expected = f.program ? "\"" + *f.program + "\" --hidden" : std::string();
  bool run_entry = f.run_value.has_value();
  bool matches = run_entry && *f.run_value == expected;
  // An unknown task counts as absent here. That makes scheduled-task mode unhealthy but does not
  // count against the other two modes.
  bool task_true = f.task.value_or(false);
  std::string mode;
  bool healthy = false;
  if (f.auto_start && f.run_as_admin) {
    mode = "scheduled-task";
    healthy = !run_entry && task_true;
  } else if (f.auto_start) {
    mode = "run-key";
    healthy = matches && !task_true;
  } else {
    mode = "disabled";
    healthy = !run_entry && !task_true;
  }
  OrderedJson out = OrderedJson::object();
  out["configured"] = f.auto_start;
  out["healthy"] = healthy;
  out["mode"] = mode;
  out["runEntry"] = run_entry;
  out["task"] = f.task ? OrderedJson(*f.task) : OrderedJson(nullptr);
  out["target"] = f.program.value_or("");
  return out;
}

OrderedJson collect_environment_info(AppState& state) {
  AppSettings settings = snapshot_settings(state);
  const std::string nt_key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  std::string product = hklm_text(nt_key, "ProductName").value_or("");
  std::string display_version = hklm_text(nt_key, "DisplayVersion").value_or("");
  std::string build = hklm_text(nt_key, "CurrentBuildNumber").value_or("");

  auto monitors = platform::monitors();
  auto primary_handle = platform::monitor_from_point({0, 0}, platform::kMonitorDefaultToPrimary);
  platform::Rect primary{};
  platform::Rect work{};
  // If the primary monitor cannot be queried, the first listed one stands in; with none listed the
  // size is reported as 0×0.
  if (!platform::get_monitor_info(primary_handle, platform::kMonitorInfoSize, &primary, &work) && !monitors.empty())
    primary = monitors.front().area;

  bool elevated = is_process_elevated();
  auto lang = platform::get_env("LANG");
  // The steady clock is unaffected by changes to the system time.
  auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - state.started_at).count();
  auto enable_lua = hklm_dword("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", "EnableLUA");

  AutoStartFacts autostart{settings.auto_start, settings.run_as_admin,
                           reg_read_string(Hive::CurrentUser, kRunKey, "Vexlo"), current_exe_path(),
                           elevated_task_exists()};

  std::string trimmed_hotkey = trim_white_space(settings.hotkey);
  bool hotkey_enabled = !trimmed_hotkey.empty();
  // Looked up trimmed and in lower case, while the report shows the setting as written. An empty
  // hotkey skips the lookup and its lock.
  bool hotkey_registered = hotkey_enabled && state.registered_hotkeys.lock()->contains(ascii_lower(trimmed_hotkey));

  OrderedJson out = OrderedJson::object();
  out["serialNumber"] = get_device_serial();
  out["appVersion"] = kAppVersion;
  out["electronVersion"] = "fw-sim1";
  out["nodeVersion"] = "C++23";
  out["chromeVersion"] = "";
  out["osVersion"] = os_version_text(build);
  out["osName"] = os_name_text(product, display_version, build);
  out["osArch"] = "x86_64";
  out["computerName"] = read_computer_name();
  out["physicalMac"] = read_physical_mac();
  out["cpu"] = read_cpu_text();
  out["memoryGb"] = memory_gb(platform::total_physical_memory());
  out["display"] = display_text(monitors.size(), primary.width(), primary.height(), platform::system_dpi());
  out["elevated"] = elevated;
  out["runAsAdmin"] = settings.run_as_admin;
  out["autoStart"] = autostart_status(autostart);
  out["adminAccount"] = is_user_admin();
  // Only an explicit 0 counts as disabled; a missing value does not.
  out["uacDisabled"] = enable_lua.has_value() && *enable_lua == 0;
  out["virtualMachine"] = is_virtual_machine();
  // Falls back when LANG is unset or not valid UTF-8, since the JSON text has to be valid.
  out["locale"] = lang && is_valid_utf8(*lang) ? *lang : std::string("zh-CN");
  out["uptimeSec"] = static_cast<std::uint64_t>(std::max<std::int64_t>(0, uptime));
  out["portable"] = detect_portable_mode();
  out["dataDir"] = path_to_valid_utf8(state.data_dir);
  out["clipboardListener"] = LISTENER_ACTIVE.load() ? "event" : "polling";
  out["capture"] = capture_health(state);
  out["ffiAvailable"] = true;
  out["hotkey"] = OrderedJson{{"accelerator", settings.hotkey}, {"enabled", hotkey_enabled}, {"registered", hotkey_registered}};
  // uipiLimited simply follows from not being elevated: Windows keeps a lower-privileged process
  // from hooking input meant for elevated windows.
  out["winv"] = OrderedJson{{"enabled", settings.win_v_takeover},
                            {"hookActive", KEYBOARD_HOOK_ACTIVE.load()},
                            {"selfHeals", KEYBOARD_HOOK_RETRIES.load()},
                            {"silentRemovals", KEYBOARD_HOOK_SILENT_REMOVALS.load()},
                            {"uipiLimited", !is_process_elevated()},
                            {"uipiForeground", nullptr}};
  return out;
}

}  // namespace vexlo
