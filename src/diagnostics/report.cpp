/*
 * Combines the log diagnosis and the environment snapshot into one JSON report and offers them,
 * together with the serial number, as commands. It also runs an error report started from the tray
 * and tells the user how it ended. The results are gathered anew by each call; this code keeps
 * none of them.
 */
#include "diagnostics/report.hpp"

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "diagnostics/environment.hpp"
#include "diagnostics/error_report.hpp"
#include "diagnostics/log_diagnosis.hpp"
#include "diagnostics/serial.hpp"

namespace vexlo {

OrderedJson diagnostic_report(AppState& state) {
  OrderedJson report = OrderedJson::object();
  report["generatedAt"] = now_unix_ms();
  report["diagnosis"] = to_json(diagnose_log_files());
  report["diag"] = collect_environment_info(state);
  return report;
}

// Converts between the two JSON types by way of text; an exception from dump() or parse() passes
// to the caller.
fw::Json build_diagnostic_report(const fw::AppHandle& app) {
  return fw::Json::parse(diagnostic_report(*app.state<AppState>()).dump());
}

// Blocks through collection, posts and retry pauses. A skipped report is logged as Info, not
// Error, so it does not itself become a problem that the next diagnosis counts.
void report_from_tray(const fw::AppHandle& app) {
  auto result = submit_error_report_impl(app, std::nullopt);
  if (result) {
    std::string id = std::to_string(*result);
    write_log(LogLevel::Info, "[report] 异常上报成功，编号 " + id);
    show_report_notification(app, "异常上报成功", "已上报最近 5 天日志与运行环境信息，编号 #" + id + "。");
  } else if (result.error().failed) {
    write_log(LogLevel::Error, "[report] 异常上报失败: " + result.error().message);
    show_report_notification(app, "异常上报失败", result.error().message + "；可在诊断恢复面板重试或查看日志");
  } else {
    write_log(LogLevel::Info, "[report] 已跳过异常上报：" + result.error().message);
    show_report_notification(app, "异常上报已跳过", result.error().message + "。");
  }
}

namespace diagnostics_commands {

CommandResult get_diagnostics(const CommandContext& context, const CommandArgs&) {
  return collect_environment_info(*context.app.state<AppState>());
}

CommandResult diagnose_logs(const CommandContext&, const CommandArgs&) { return to_json(diagnose_log_files()); }

CommandResult get_diagnostic_report(const CommandContext& context, const CommandArgs&) {
  return diagnostic_report(*context.app.state<AppState>());
}

CommandResult get_serial_number(const CommandContext&, const CommandArgs&) { return get_device_serial(); }

}  // namespace diagnostics_commands
}  // namespace vexlo
