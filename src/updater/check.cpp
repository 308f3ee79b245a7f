/*
 * Works out when an update check is due, runs it on a thread of its own and turns the manifest
 * into events, pending state and, for automatic runs, a download. The schedule loop takes the due
 * time from the saved time of the last check and enters through the same start function as a
 * manual request. That function claims check_running under the updater lock, and the worker gives
 * it up whichever way the manifest turns out.
 */
#include "updater/check.hpp"

#include <ctime>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/settings_snapshot.hpp"
#include "core/state.hpp"
#include "desktop/process_paths.hpp"
#include "platform/env.hpp"
#include "updater/download.hpp"
#include "updater/http_client.hpp"
#include "util/path_text.hpp"
#include "util/text_case.hpp"
#include "updater/manifest.hpp"
#include "updater/startup.hpp"
#include "updater/updater_clock.hpp"
#include "updater/version.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// b must not be negative, or kMax - b would itself overflow.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) { return a > kMax - b ? kMax : a + b; }

fw::Json optional_text(const std::optional<std::string>& text) { return text ? fw::Json(*text) : fw::Json(nullptr); }

// Records the start of a check in the settings file; the in-memory value changes either way.
void record_check_time(AppState& state) {
  auto settings = state.settings.lock();
  // Stamped before the request goes out, so a check that fails also waits out the interval instead
  // of running again at the next tick.
  settings->last_update_check_at = updater_now_ms();
  if (auto saved = save_settings_file(state.settings_path, *settings); !saved)
    write_log(LogLevel::Warn, "[updater] 保存检查时间失败: " + saved.error());
}

// The local calendar instant of `date` at 08:00, or none when that local time is missing or ambiguous.
std::optional<std::int64_t> local_eight_oclock(std::tm date) {
  date.tm_hour = 8;
  date.tm_min = 0;
  date.tm_sec = 0;
  date.tm_isdst = -1;
  // The date must come in normalised: mktime rewrites its argument, and the result is compared
  // with the fields as passed, so 32 January would match nothing and give none.
  std::tm wanted = date;
  std::time_t t = std::mktime(&date);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  auto same_local = [&](std::time_t at) {
    std::tm back = local_time(at);
    return back.tm_year == wanted.tm_year && back.tm_mon == wanted.tm_mon && back.tm_mday == wanted.tm_mday &&
           back.tm_hour == 8 && back.tm_min == 0 && back.tm_sec == 0;
  };
  if (!same_local(t)) return std::nullopt;                             // skipped by a clock change
  if (same_local(t - 3600) || same_local(t + 3600)) return std::nullopt;  // repeated by a clock change
  return static_cast<std::int64_t>(t) * 1000;
}

}  // namespace

void emit_update_event(const fw::AppHandle& app, const std::string& name, const fw::Json& payload) {
  (void)app.emit(name, payload);
}

std::filesystem::path update_temp_folder() {
  if (auto temp = platform::get_env("TEMP"); temp && !temp->empty()) return path_from_utf8(*temp);
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec);
}

void start_update_check(const fw::AppHandle& app, bool manual) {
  auto state = app.state<AppState>();
  auto settings = snapshot_settings(*state);
  auto base = normalize_update_url(settings.update_url);
  if (!base) {
    emit_update_event(app, "update-error", {{"manual", manual}, {"message", base.error()}});
    return;
  }
  {
    auto updater = state->updater_state.lock();
    if (updater->check_running) {
      // A manual request joins the running check instead of starting a second; the worker reads
      // the flag once its request has returned.
      updater->manual = updater->manual || manual;
      return;
    }
    // A finished check clears the downloaded path and the install flags, so none may start while a
    // package is on its way or waiting.
    if (g_update_download_running.load() || updater->downloaded_path || updater->install_running) {
      if (manual)
        emit_update_event(app, "update-error",
                          {{"manual", true},
                           {"message", "更新正在下载或等待安装，请完成当前更新"},
                           {"retryInstall", updater->downloaded_path.has_value()}});
      return;
    }
    // Set under the same lock as the tests above, so two callers cannot both start a worker.
    updater->check_running = true;
    updater->manual = manual;
  }
  emit_update_event(app, "update-checking", {{"manual", manual}});
  record_check_time(*state);
  bool started = fw::spawn_named_thread("", [app, url = *base] { run_update_check(app, url); });
  // With no thread there is no worker to clear check_running, and each later check would stop at
  // it.
  if (!started) {
    auto updater = state->updater_state.lock();
    updater->check_running = false;
    updater->manual = false;
  }
}

void run_update_check(const fw::AppHandle& app, const std::string& base_url) {
  auto state = app.state<AppState>();
  auto body = fetch_update_manifest(join_update_url(base_url, "latest.yml"));
  bool manual = state->updater_state.lock()->manual;

  auto finish_failed = [&](const std::string& message, bool emit) {
    auto updater = state->updater_state.lock();
    updater->check_running = false;
    updater->manual = false;
    if (emit) emit_update_event(app, "update-error", {{"manual", manual}, {"message", message}});
  };
  if (!body) {
    write_log(manual ? LogLevel::Error : LogLevel::Warn,
              "[updater] 更新清单请求失败（已重试 3 次）: " + sanitize_log_text(body.error()));
    finish_failed("网络异常或服务器繁忙，请稍后重试", true);
    return;
  }
  auto info = parse_latest_yml(*body);
  if (!info) {
    write_log(LogLevel::Error, "自动更新出错: latest.yml 解析失败");
    finish_failed("更新信息格式异常，请检查更新服务器", true);
    return;
  }
  if (is_legacy_package(info->path)) {
    if (!g_update_legacy_warning_logged.exchange(true))
      write_log(LogLevel::Warn,
                "[updater] 更新源返回的是旧版 Electron 安装包，已阻止安装；请将发布配置改为当前框架的安装包");
    // Only a manual check announces this failure; the two above are announced for background
    // checks too.
    finish_failed("更新源提供的是旧版 Electron 安装包，已阻止安装；请先在设置中更新更新地址", manual);
    return;
  }

  auto settings = snapshot_settings(*state);
  int cmp = compare_with_current_version(info->version);
  bool automatic = !manual && settings.auto_install_update && !detect_portable_mode();
  // A skip holds for background checks and for exactly this version text; a manual check offers
  // the version again.
  bool skip = !manual && info->version == settings.skipped_update_version;
  {
    auto updater = state->updater_state.lock();
    updater->check_running = false;
    updater->manual = false;
    if (cmp < 1 || skip) {
      updater->pending.reset();
      updater->offered_version.reset();
    } else {
      updater->pending = PendingUpdate{info->version, info->release_date, info->release_notes};
      updater->offered_version = info->version;
    }
    updater->downloaded_path.reset();
    updater->signature.reset();
    updater->install_after_download = false;
    updater->auto_mode = false;
    updater->install_running = false;
  }
  if (cmp < 1) {
    emit_update_event(app, "update-not-available", {{"manual", manual}});
    return;
  }
  if (skip) {
    write_log(LogLevel::Info, "[updater] 版本 " + info->version + " 已被用户跳过，本次后台检查不提示");
    return;
  }
  fw::Json available = {{"releaseDate", optional_text(info->release_date)},
                        {"releaseNotes", optional_text(info->release_notes)},
                        {"version", info->version}};
  if (!automatic) {
    emit_update_event(app, "update-available", available);
    return;
  }
  {
    auto updater = state->updater_state.lock();
    updater->install_after_download = true;
    updater->auto_mode = true;
  }
  available["auto"] = true;
  emit_update_event(app, "update-available", available);
  bool expected = false;
  // Another download may have begun since the check started; the exchange lets one caller take the
  // slot, which is free again once the download call returns.
  if (g_update_download_running.compare_exchange_strong(expected, true)) {
    download_update_package(app, base_url, info->path, info->sha512, info->signature, true);
    g_update_download_running.store(false);
  }
}

// Due 1'800'000 ms, 30 minutes, after the last check. With no check recorded, or one stamped later
// than the present clock, the answer is now, which the tick takes as due.
std::int64_t next_daily_check_at(std::int64_t last, std::int64_t now) {
  if (last < 1 || now < last) return now;
  return saturating_add(last, 1'800'000);
}

// The next Monday or first of a month at 08:00 local time, counted from the last check and not
// from now: a moment missed while the program was off lies in the past and is due at once.
std::int64_t next_calendar_check_at(std::int64_t last, std::int64_t now, CalendarPlan plan) {
  if (last <= 0 || now < last) return now;
  std::tm d = local_time(last / 1000);
  int time_of_day = d.tm_hour * 3600 + d.tm_min * 60 + d.tm_sec;
  std::tm m = d;
  if (plan == CalendarPlan::Weekly) {
    // tm_wday: 0 Sunday … 6 Saturday; days to the next Monday (0 on a Monday).
    int ahead = (8 - d.tm_wday) % 7;
    // 28'800 s is 08:00. A check on Wednesday (3) gives (8 - 3) % 7 = 5 days; on Monday at 07:00
    // it gives 0 and stays on that day, from 08:00 on it moves a week ahead.
    if (ahead == 0 && time_of_day >= 28'800) ahead = 7;
    m.tm_mday += ahead;
  } else {
    // A check on the 1st before 08:00 stays in its month. Otherwise the month goes up by one;
    // December's 11 becomes 12, which mktime carries into the next January.
    if (d.tm_mday > 1 || time_of_day >= 28'800) m.tm_mon += 1;
    m.tm_mday = 1;
  }
  // Normalise the date part (month and year carries) before asking for 08:00 of it.
  m.tm_hour = 12;
  // The copied flag belongs to the day of the last check; -1 lets mktime decide for the target
  // date, which may lie across a clock change.
  m.tm_isdst = -1;
  if (std::mktime(&m) == static_cast<std::time_t>(-1)) return now;
  if (auto at = local_eight_oclock(m)) return *at;
  // 08:00 is missing or comes twice on that date: fall back to 7 or 30 days after the last check.
  return saturating_add(last, plan == CalendarPlan::Weekly ? 604'800'000 : 2'592'000'000);
}

void update_schedule_tick(const fw::AppHandle& app) {
  auto state = app.state<AppState>();
  auto settings = snapshot_settings(*state);
  if (!settings.auto_update_check || trim_white_space(settings.update_url).empty()) {
    state->updater_state.lock()->next_check_at = 0;
    return;
  }
  std::int64_t now = updater_now_ms();
  std::int64_t last = settings.last_update_check_at;
  std::int64_t next = settings.update_check_interval == "weekly"    ? next_calendar_check_at(last, now, CalendarPlan::Weekly)
                      : settings.update_check_interval == "monthly" ? next_calendar_check_at(last, now, CalendarPlan::Monthly)
                                                                    : next_daily_check_at(last, now);
  state->updater_state.lock()->next_check_at = next;
  if (now >= next) start_update_check(app, false);
}

void remove_stale_update_downloads(const std::filesystem::path& folder, std::int64_t now_ms) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    std::string name = path_to_utf8(it->path().filename());
    if (!is_valid_utf8(name) || !name.starts_with("Vexlo-update-") || !name.ends_with(".exe")) continue;
    std::error_code time_ec;
    auto written = fs::last_write_time(it->path(), time_ec);
    if (time_ec) continue;
    auto written_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::file_clock::to_sys(written).time_since_epoch())
                          .count();
    // Strictly older than 7 days, 604'800'000 ms. The separate error codes let one unreadable or
    // undeletable file be passed over without ending the walk.
    if (now_ms - written_ms > 7LL * 24 * 3600 * 1000) {
      std::error_code remove_ec;
      fs::remove(it->path(), remove_ec);
    }
  }
}

void run_update_schedule(const fw::AppHandle& app) {
  remove_stale_update_downloads(update_temp_folder(), updater_now_ms());
  auto state = app.state<AppState>();
  updater_sleep_ms(5000);
  // The flag is read only between rounds, so a tick under way finishes first.
  while (!state->quitting.load()) {
    update_schedule_tick(app);
    updater_sleep_ms(5000);
  }
}

void set_update_schedule(const fw::AppHandle& app, bool auto_install, std::int64_t next_check_at) {
  // One lock covers both fields, so a reader holding it sees values from the same call.
  auto updater = app.state<AppState>()->updater_state.lock();
  updater->auto_install = auto_install;
  updater->next_check_at = next_check_at;
}

}  // namespace vexlo
