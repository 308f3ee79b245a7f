/*
 * Runs the commands that quit or restart the application, report its build and open web links.
 * Results and failures both go back through CommandResult, a failure as text for the caller.
 * Quitting hands over to the quit flow, while restarting runs its own sequence of flush, start and
 * exit, in which a failed step ends the command before the next one.
 */
#include "app/app_commands.hpp"

#include <fmt/format.h>

#include "core/app_config.hpp"
#include "core/log.hpp"
#include "app/quit.hpp"
#include "core/state.hpp"
#include "desktop/notes_flush.hpp"
#include "desktop/process_paths.hpp"
#include "diagnostics/storage_cleanup.hpp"
#include "platform/process.hpp"
#include "util/path_text.hpp"
#include "util/url.hpp"

namespace vexlo::app_commands {

namespace {

// The refused link as the log shows it: credentials inside it (a vault entry's website field may hold
// some) are masked.
std::string loggable_link(const std::string& url, const std::optional<ParsedUrl>& parsed) {
  // Either part alone is enough for masking, so a link with a password but no user name is also
  // rewritten below.
  if (!parsed || (parsed->username.empty() && parsed->password.empty())) return sanitize_log_text(url);
  ParsedUrl masked = *parsed;
  masked.username = "***";
  masked.password.clear();
  return sanitize_log_text(masked.href());
}

bool is_web_link(const ParsedUrl& url) {
  return (url.scheme == "http" || url.scheme == "https") && url.host && !url.host->empty();
}

}  // namespace

CommandResult quit_app(const CommandContext& context, const CommandArgs&) {
  begin_quit_flow(context.app);
  return nullptr;
}

CommandResult restart_app(const CommandContext& context, const CommandArgs&) {
  // The flush comes first: if it fails, its error is returned while this process still runs and no
  // second one has been started.
  if (auto flushed = flush_windows_before_quit(context.app); !flushed) return std::unexpected(flushed.error());
  auto exe = current_exe_path();
  if (!exe) return std::unexpected(std::string("无法定位重启程序"));
  auto started = platform::start_process(path_from_utf8(*exe),
                                         {fmt::format("--wait-for-process={}", platform::current_process_id())});
  if (!started) return std::unexpected(fmt::format("重启应用失败: {}", started.error()));
  // Exit comes last, so a failed start leaves the user with the running application.
  exit_after_quit_confirmed(context.app);
  return nullptr;
}

CommandResult get_app_version(const CommandContext&, const CommandArgs&) { return OrderedJson(kAppVersion); }

CommandResult is_portable_build(const CommandContext&, const CommandArgs&) {
  return OrderedJson(detect_portable_mode());
}

CommandResult open_external_link(const CommandContext&, const CommandArgs& args) {
  const std::string& url = args.text("url");
  auto parsed = parse_url(url);
  if (!parsed) return std::unexpected(std::string("链接格式无效"));
  if (!is_web_link(*parsed)) {
    write_log(LogLevel::Info, "openExternalLink 拒绝非 http(s) 链接: " + loggable_link(url, parsed));
    // A refused scheme is a normal answer of false; a link that cannot be parsed is an error.
    return OrderedJson(false);
  }
  // The shell gets the normalised form, never the text that came in.
  return OrderedJson(shell_open_path(parsed->href()));
}

}  // namespace vexlo::app_commands
