#pragma once
// The error report: environment, log diagnosis, serial number and a log excerpt, sent as gzip-compressed
// JSON to the report service, at most once a minute and only when the logs hold warnings or errors.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "framework/app.hpp"

namespace vexlo {

struct AppState;

struct ReportError {
  std::string message;
  bool failed = true;  // false: skipped (cooldown, nothing to report, the service asks to slow down)
};
ReportError skipped_report_error(std::string_view text);

inline constexpr const char* kDefaultReportUrl = "https://report.vexlo.app/api/error-reports";

// One gzip member (deflate level 6, no name, mtime 0, OS byte 255).
std::expected<std::string, std::string> gzip_compress(std::string_view data);

// VEXLO_REPORT_URL trimmed when set and not blank, else the built-in endpoint.
std::string report_endpoint();
// https, or plain http only to this machine (127.0.0.1, ::1, localhost).
bool report_endpoint_allowed(const std::string& url);
// The address in the form the client is given when it is allowed.
std::optional<std::string> checked_report_url(const std::string& url);

// The log excerpt of the last five days: {"days","files","truncated","content"}.
OrderedJson collect_log_excerpt(std::uint64_t budget_bytes = 2'000'000);

// The whole report with the environment snapshot supplied by the caller. Blocking.
std::expected<std::int64_t, ReportError> submit_error_report_with(AppState& state, const std::optional<std::string>& note,
                                                                  const std::function<OrderedJson()>& collect_env);
std::expected<std::int64_t, ReportError> submit_error_report_impl(const fw::AppHandle& app,
                                                                  const std::optional<std::string>& note);

// How the retry pauses (250 ms, 500 ms) are waited; tests replace it. Empty: the real sleep.
void set_report_retry_wait(std::function<void(int milliseconds)> wait);

void show_report_notification(const fw::AppHandle& app, const std::string& title, const std::string& body);

namespace diagnostics_commands {
CommandResult submit_error_report(const CommandContext& context, const CommandArgs& args);
}  // namespace diagnostics_commands

}  // namespace vexlo
