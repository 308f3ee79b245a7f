/*
 * Calls the diagnostics commands on a test application and checks the JSON they return, using a
 * simulated registry and process token where the result depends on them. Settings, registered
 * hotkeys and the listener handle are changed first and read when the command runs, so the tests
 * simply call it again after each change. The last test follows a tray report through the local
 * server to the notification the user sees.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/clock.hpp"

#include "clipboard/monitor.hpp"
#include "desktop/process_paths.hpp"
#include "platform/input.hpp"
#include "desktop/registry.hpp"
#include "app/scoped_test_env.hpp"
#include "platform/sim/token_sim.hpp"
#include "diagnostics/diagnostics_fixture.hpp"
#include "diagnostics/error_report.hpp"
#include "diagnostics/report.hpp"
#include "diagnostics/report_server.hpp"
#include "diagnostics/serial.hpp"

namespace vexlo {
namespace {

class ReportCommands : public test::DiagnosticsApp {
 protected:
  // The name must be registered, since the lookup result is dereferenced at once. No argument
  // values are passed.
  CommandResult call(std::string_view name, CommandBody body) {
    return body(CommandContext{handle_, "diagnostics"}, CommandArgs(*find_command_spec(name)));
  }
  static std::vector<std::string> keys(const OrderedJson& object) {
    std::vector<std::string> out;
    for (auto& [k, v] : object.items()) out.push_back(k);
    return out;
  }
};

TEST_F(ReportCommands, SerialNumberAndReportWithoutALogFolder) {
  auto serial = call("get_serial_number", diagnostics_commands::get_serial_number);
  ASSERT_TRUE(serial);
  EXPECT_TRUE(serial->is_string());
  EXPECT_EQ(serial->dump(), "\"" + get_device_serial() + "\"");
  // Asking again must give the same number.
  EXPECT_EQ(*call("get_serial_number", diagnostics_commands::get_serial_number), *serial);

  // Without a log folder the report must still be produced, with no files and a single finding of
  // severity info.
  reset_log_dir_for_tests();
  // Taken before the call, which gives generatedAt a lower bound.
  std::int64_t before = now_unix_ms();
  auto report = call("get_diagnostic_report", diagnostics_commands::get_diagnostic_report);
  ASSERT_TRUE(report);
  EXPECT_EQ(keys(*report), (std::vector<std::string>{"generatedAt", "diagnosis", "diag"}));
  EXPECT_GE((*report)["generatedAt"].get<std::int64_t>(), before);
  EXPECT_TRUE((*report)["diagnosis"]["files"].empty());
  ASSERT_EQ((*report)["diagnosis"]["findings"].size(), 1u);
  EXPECT_EQ((*report)["diagnosis"]["findings"][0]["severity"], "info");
  const auto& diag = (*report)["diag"];
  EXPECT_EQ(keys(diag),
            (std::vector<std::string>{"serialNumber", "appVersion", "electronVersion", "nodeVersion", "chromeVersion",
                                      "osVersion", "osName", "osArch", "computerName", "physicalMac", "cpu", "memoryGb",
                                      "display", "elevated", "runAsAdmin", "autoStart", "adminAccount", "uacDisabled",
                                      "virtualMachine", "locale", "uptimeSec", "portable", "dataDir", "clipboardListener",
                                      "capture", "ffiAvailable", "hotkey", "winv"}));
  EXPECT_EQ(diag["serialNumber"], *serial);
  EXPECT_EQ(diag["capture"]["seq"], nullptr);
  EXPECT_EQ(diag["winv"]["uipiForeground"], nullptr);
  EXPECT_EQ(diag["ffiAvailable"], true);
}

TEST_F(ReportCommands, HotkeyStatusUsesTheTrimmedLowerCasedSetting) {
  // The accelerator is reported as typed, spaces included, while the lookup in registered_hotkeys
  // uses "alt+v". The lock ends with this statement, before the command reads the settings.
  state().settings.lock()->hotkey = "  Alt+V ";
  state().registered_hotkeys.lock()->insert("alt+v");
  auto diag = call("get_diagnostics", diagnostics_commands::get_diagnostics);
  ASSERT_TRUE(diag);
  EXPECT_EQ((*diag)["hotkey"].dump(), R"({"accelerator":"  Alt+V ","enabled":true,"registered":true})");
  // Spaces alone trim to nothing, which counts as having no hotkey.
  state().settings.lock()->hotkey = "  ";
  EXPECT_EQ((*call("get_diagnostics", diagnostics_commands::get_diagnostics))["hotkey"]["enabled"], false);
}

TEST_F(ReportCommands, ListenerWindowCountsAsAliveUntilDestroyed) {
  platform::register_window_class("VexloDiagTestWnd", [](platform::Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
  auto hwnd = platform::create_message_window("VexloDiagTestWnd");
  ASSERT_TRUE(hwnd);
  // The handle is global, so the old value is kept and put back at the end.
  platform::Hwnd saved = LISTENER_HWND.exchange(*hwnd);
  EXPECT_EQ((*call("get_diagnostics", diagnostics_commands::get_diagnostics))["capture"]["listenerWindowAlive"], true);
  // LISTENER_HWND still holds the old handle after this, so the false below shows that the command
  // asks about the window itself and does not just test for a non-zero handle.
  platform::destroy_message_window(*hwnd);
  EXPECT_EQ((*call("get_diagnostics", diagnostics_commands::get_diagnostics))["capture"]["listenerWindowAlive"], false);
  LISTENER_HWND.store(saved);
}

TEST_F(ReportCommands, EnvironmentReadsWindowsVersionAndAutostartFromTheRegistry) {
  const std::string nt_key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  auto program = current_exe_path();
  ASSERT_TRUE(program);
  testing_support::TempFolder machine;
  testing_support::ScopedEnv env;
  // Points the simulated machine at a temporary folder for this test. env is declared after
  // machine, so it is destroyed before the folder it refers to.
  env.set("VEXLO_SIM_ROOT", machine.path().string());
  sim::set_token_state({.elevated = true});  // machine-wide keys need it
  ASSERT_TRUE(reg_write_string(Hive::LocalMachine, nt_key, "ProductName", "Windows 10 Pro"));
  ASSERT_TRUE(reg_write_string(Hive::LocalMachine, nt_key, "DisplayVersion", "23H2"));
  ASSERT_TRUE(reg_write_string(Hive::LocalMachine, nt_key, "CurrentBuildNumber", "22631"));
  // Four zero bytes are a DWORD of 0. EnableLUA at 0 is what makes uacDisabled true below.
  ASSERT_EQ(platform::reg_set_value(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                                    "EnableLUA", platform::RegType::Dword, {0, 0, 0, 0}),
            platform::kErrorSuccess);
  // The path is quoted and followed by an argument, so the command has to extract it before target
  // can equal the bare program path.
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, kRunKey, "Vexlo", "\"" + *program + "\" --hidden"));
  // Elevation was needed for the writes only, so it is dropped before the command runs.
  sim::set_token_state({});
  state().settings.lock()->auto_start = true;

  auto diag = call("get_diagnostics", diagnostics_commands::get_diagnostics);
  ASSERT_TRUE(diag);
  // Build 22631 belongs to Windows 11 although ProductName says 10, so the name is corrected and
  // the display version appended. osVersion keeps 10.0, the version number that Windows 11 still
  // uses.
  EXPECT_EQ((*diag)["osName"], "Windows 11 Pro 23H2");
  EXPECT_EQ((*diag)["osVersion"], "windows 10.0.22631");
  EXPECT_EQ((*diag)["uacDisabled"], true);
  const auto& autostart = (*diag)["autoStart"];
  EXPECT_EQ(autostart["mode"], "run-key");
  EXPECT_EQ(autostart["runEntry"], true);
  EXPECT_EQ(autostart["healthy"], true);
  EXPECT_EQ(autostart["target"], *program);
}

TEST_F(ReportCommands, TrayReportTellsTheOutcomeInANotification) {
  test::ReportServer server;
  ::setenv("VEXLO_REPORT_URL", server.url().c_str(), 1);
  set_report_retry_wait([](int) {});
  // Creates today's log empty, so the warning written next is what gives the report something to
  // send.
  test::write_bytes(state().logs_dir / ("app-" + today_date_string() + ".log"), 0);
  write_log(LogLevel::Warn, "[test] 一条警告");

  server.answer({{429, ""}});
  report_from_tray(handle_);
  server.answer({{200, R"({"ok":true,"id":7})"}});
  report_from_tray(handle_);
  server.answer({{400, ""}});
  // The earlier 429 did not start the cooldown, so the second report could follow at once. Its
  // success did, and without this reset the third report would be skipped before reaching the
  // server.
  state().report_cooldown.store(0);
  report_from_tray(handle_);

  auto shown = handle_.notifications().state();
  ASSERT_EQ(shown.size(), 3u);
  // The title follows the failed flag: a 429 is a refusal without failure and reads as skipped,
  // while the 400 reads as failed and gets a hint on what to do next.
  EXPECT_EQ(shown[0]["title"], "异常上报已跳过");
  EXPECT_EQ(shown[0]["body"], "提交过于频繁，请稍后再试。");
  EXPECT_EQ(shown[1]["title"], "异常上报成功");
  EXPECT_EQ(shown[1]["body"], "已上报最近 5 天日志与运行环境信息，编号 #7。");
  EXPECT_EQ(shown[2]["title"], "异常上报失败");
  EXPECT_EQ(shown[2]["body"], "服务端拒绝了上报（HTTP 400）；可在诊断恢复面板重试或查看日志");
  set_report_retry_wait(nullptr);
  ::unsetenv("VEXLO_REPORT_URL");
}

}  // namespace
}  // namespace vexlo
