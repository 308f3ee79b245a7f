/*
 * Starts the program: waits for a predecessor if the command line names one, wires the framework's
 * callbacks, builds the application and hands control to the event loop. The loop's exit code ends
 * the process directly, so control comes back to the caller only after a refused start or a failed
 * build.
 */
#include "app/run.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "core/log.hpp"
#include "app/data_dir.hpp"
#include "app/dispatch.hpp"
#include "app/run_events.hpp"
#include "app/setup.hpp"
#include "app/start_guard.hpp"
#include "core/app_config.hpp"
#include "clipboard/hotkeys.hpp"
#include "desktop/panel.hpp"
#include "desktop/process_paths.hpp"
#include "framework/app.hpp"
#include "media/media_requests.hpp"
#include "platform/process.hpp"

namespace vexlo {
namespace {

// A failed visibility query counts as hidden, so the panel is shown rather than the user's second
// start going unanswered.
void on_second_instance(const fw::AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  for (auto& arg : args)
    if (arg == "--hidden") return;
  auto main = app.get_window("main");
  if (!main) return;
  auto visible = main->is_visible();
  if (visible && *visible) return;
  show_main_panel_now(app, false, std::nullopt);
}

// _exit skips static destructors and atexit handlers, which could otherwise run under threads
// still at work. It does not flush stdio either, hence the fflush first.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace

void run_app() {
  // Done before anything is built, so this process opens no data while the old one may still be
  // using it.
  if (auto pid = find_wait_for_process_arg(platform::command_line_args())) {
    if (!wait_for_previous_process(*pid)) {
      show_startup_error("旧进程未能及时退出，请关闭Vexlo后重新启动。");
      return;
    }
  }
  fw::Builder builder;
  builder.single_instance(on_second_instance)
      .global_shortcut(handle_global_shortcut)
      .dialogs()
      .notifications()
      .register_async_uri_scheme("clip-preview",
                                 [](const fw::AppHandle& app, fw::SchemeRequest request, fw::SchemeResponderPtr responder) {
                                   queue_media_request(app, MediaRequestKind::ClipPreview, std::move(request),
                                                       std::move(responder));
                                 })
      .register_async_uri_scheme("note-media",
                                 [](const fw::AppHandle& app, fw::SchemeRequest request, fw::SchemeResponderPtr responder) {
                                   queue_media_request(app, MediaRequestKind::NoteMedia, std::move(request),
                                                       std::move(responder));
                                 })
      .invoke_handler(dispatch_command)
      .secret_commands(command_carries_secrets)
      .setup(setup_app);
  // With portable data in D:/Vexlo/data, the web view profile becomes D:/Vexlo/WebView2.
  fw::AppConfig config = application_config();
  // A portable copy leaves nothing in the user's profile: its web views keep theirs beside its data.
  if (detect_portable_mode()) config.web_view_profile = resolve_data_dir().parent_path() / "WebView2";
  auto app = builder.build(std::move(config));
  if (!app) {
    write_log(LogLevel::Error, fmt::format("应用初始化失败: {}", app.error()));
    show_startup_error(fmt::format(
        "无法启动Vexlo。请确认系统具备桌面环境，并已安装 Microsoft Edge WebView2 Runtime。\n\n详细错误：{}",
        app.error()));
    return;
  }
  // Does not return, and the locals here are never destroyed: cleanup at exit belongs in
  // handle_run_event.
  end_process(app->run(handle_run_event));
}

}  // namespace vexlo
