/*
 * Gathers settings, machine facts, a log diagnosis and recent log lines into one JSON report,
 * compresses it and posts it to the report service. submit_error_report_with drives the path:
 * cooldown check, collection, serialising, compression, address check, then a loop in which
 * post_gzip_json makes one exchange and judge_answer decides whether its result is final or worth
 * another try. ReportError separates a skipped report from a failed one, and the tray and command
 * entry points depend on that or its text. Shared state is the cooldown time in AppState, written
 * only after success, and the replaceable retry wait, guarded by its own mutex.
 */
#include "diagnostics/error_report.hpp"

#include <zlib.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "core/app_config.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/settings_snapshot.hpp"
#include "core/state.hpp"
#include "desktop/process_paths.hpp"
#include "diagnostics/environment.hpp"
#include "diagnostics/log_diagnosis.hpp"
#include "diagnostics/serial.hpp"
#include "platform/env.hpp"
#include "util/text_case.hpp"
#include "util/http.hpp"
#include "util/network_error.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/json_parse.hpp"

namespace vexlo {
namespace {

// Measured from the start of the last successful report: with a start at 100'000, a call at
// 159'999 is skipped and one at 160'000 goes through.
constexpr std::int64_t kCooldownMs = 60'000;
constexpr std::uint32_t kExcerptDays = 5;
// A longer answer is cut here, so a JSON body beyond this size no longer parses and judge_answer
// treats it as malformed.
constexpr std::size_t kAnswerLimit = 65'536;
constexpr int kAttempts = 3;

std::mutex g_wait_mutex;
std::function<void(int)> g_retry_wait;

// The function is copied under the lock and called after it is released, so a long wait does not
// block set_report_retry_wait, and the function may call that setter itself without deadlock.
void retry_wait(int ms) {
  std::function<void(int)> wait;
  {
    std::lock_guard lock(g_wait_mutex);
    wait = g_retry_wait;
  }
  if (wait) wait(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The sign of b tells the direction of an overflow: subtracting a negative number can only pass
// the upper limit, subtracting a positive one only the lower. The maximum minus -1 therefore stays
// at the maximum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

struct HttpAnswer {
  long status = 0;
  std::string body;  // at most kAnswerLimit bytes
};

// One POST; when no answer comes, the error is a text for the user, not the client's own wording.
std::expected<HttpAnswer, std::string> post_gzip_json(const std::string& url, const std::string& body) {
  // An HTTP error status still counts as an answer and is returned for judge_answer to read; the
  // error branch is kept for exchanges that did not complete.
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"},
                     {"Content-Encoding", "gzip"},
                     {"User-Agent", std::string("Vexlo/") + kAppVersion}};
  request.body = body;
  request.connect_timeout = std::chrono::seconds(10);
  request.read_timeout = std::chrono::seconds(20);
  // The address was checked before: https, or plain http to this machine.
  request.allow_plain_http = true;
  HttpAnswer answer;
  HttpHandlers handlers;
  handlers.on_head = [&answer](long status, const HttpHeaders&) {
    answer.status = status;
    return true;
  };
  handlers.on_body = [&answer](std::string_view chunk) {
    // With 65'000 bytes held, a chunk of 1'000 adds only its first 536.
    if (answer.body.size() < kAnswerLimit) answer.body.append(chunk.substr(0, kAnswerLimit - answer.body.size()));
    return true;  // the rest is read and dropped
  };
  HttpOutcome outcome = http_perform(request, handlers);
  if (outcome.kind != HttpOutcome::Done) return std::unexpected(network_failure_text(outcome.failure));
  return answer;
}

// None for a value that is not an object or whose "error" is not a string; the callers then use
// wording of their own.
std::optional<std::string> error_member(const std::string& body) {
  auto value = parse_json(body);
  if (value.is_object()) {
    auto it = value.find("error");
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// What one exchange means: a final outcome, or a retryable failure text.
struct AttemptOutcome {
  // Two levels: an empty outer optional means "try again" and retry_error holds the reason;
  // otherwise the inner value is the report number or the error that ends the submission.
  std::optional<std::expected<std::int64_t, ReportError>> final;
  std::string retry_error;
};

// Status decides first: 429 is a skip, other 4xx a final failure, 5xx a retry (503 gives another
// attempt, 404 does not). Below 400 the body decides, and only "ok": true with a usable integer
// "id" is a success.
AttemptOutcome judge_answer(const HttpAnswer& answer) {
  auto fail = [](std::string message) { return AttemptOutcome{std::unexpected(ReportError{std::move(message), true}), {}}; };
  if (answer.status >= 400) {
    auto detail = error_member(answer.body);
    // Must come before the test for statuses below 500, which would otherwise turn a request to
    // slow down into a failure.
    if (answer.status == 429)
      return AttemptOutcome{std::unexpected(skipped_report_error(detail.value_or("提交过于频繁，请稍后再试"))), {}};
    if (answer.status < 500)
      return fail("服务端拒绝了上报（HTTP " + std::to_string(answer.status) + (detail ? "：" + *detail : "") + "）");
    return AttemptOutcome{std::nullopt, "服务端暂时不可用（HTTP " + std::to_string(answer.status) + "）"};
  }
  auto parsed = read_json(answer.body);
  if (!parsed) return fail("上报响应格式异常: " + parsed.error().message);
  nlohmann::json value = std::move(*parsed);
  if (value.is_object()) {
    auto ok = value.find("ok");
    if (ok != value.end() && ok->is_boolean() && ok->get<bool>()) {
      // The JSON library stores non-negative parsed integers as unsigned, so the upper bound is
      // checked before the cast: 9223372036854775808 is refused instead of wrapping to a negative
      // number. A fraction such as 7.0 is not an integer here and is refused too.
      auto id = value.find("id");
      if (id != value.end() && id->is_number_integer() &&
          (id->is_number_unsigned() ? id->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                    : true))
        return AttemptOutcome{id->is_number_unsigned() ? static_cast<std::int64_t>(id->get<std::uint64_t>()) : id->get<std::int64_t>(), {}};
      return fail("上报响应缺少编号");
    }
    if (auto error = value.find("error"); error != value.end() && error->is_string()) return fail(error->get<std::string>());
  }
  return fail("服务端拒绝了本次上报");
}

}  // namespace

ReportError skipped_report_error(std::string_view text) { return ReportError{std::string(text), false}; }

void set_report_retry_wait(std::function<void(int)> wait) {
  std::lock_guard lock(g_wait_mutex);
  g_retry_wait = std::move(wait);
}

// Compresses in a single deflate call. The buffer is sized from deflateBound for the whole input,
// so anything but Z_STREAM_END after Z_FINISH is an error.
std::expected<std::string, std::string> gzip_compress(std::string_view data) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own;
  // deflateSetHeader below is valid only for that wrapper.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(std::string(stream.msg ? stream.msg : "deflateInit2 failed"));
  // zlib keeps the pointer to this header, so it has to live until deflate has written it. It must
  // be set after deflateInit2 and before the first deflate call; the zeroed fields leave out the
  // name and the time.
  gz_header header{};
  header.os = 255;
  deflateSetHeader(&stream, &header);
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&stream, Z_FINISH);
  // The message and total_out are taken before deflateEnd releases the stream's state.
  std::string error = stream.msg ? stream.msg : "deflate failed";
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return std::unexpected(error);
  return out;
}

// A value that is not valid UTF-8 also falls back to the built-in address. The result is not
// checked here; callers pass it through checked_report_url before sending.
std::string report_endpoint() {
  if (auto value = platform::get_env("VEXLO_REPORT_URL"); value && is_valid_utf8(*value)) {
    std::string trimmed = trim_white_space(*value);
    if (!trimmed.empty()) return trimmed;
  }
  return kDefaultReportUrl;
}

std::optional<std::string> checked_report_url(const std::string& url) {
  auto parsed = parse_url(url);
  if (!parsed || !parsed->host) return std::nullopt;
  const std::string& host = *parsed->host;
  bool allowed = parsed->scheme == "https" ||
                 (parsed->scheme == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost"));
  // The client is given the address as it was checked, so both read the same host.
  if (!allowed) return std::nullopt;
  return parsed->href();
}

bool report_endpoint_allowed(const std::string& url) { return checked_report_url(url).has_value(); }

// Keeps the newest lines that fit the budget. Files come in date order, so dropping from the front
// removes the oldest lines first. With a budget of 10, "aaaa", "bbbb" and "cc" cost 5, 5 and 3;
// the total of 13 drops "aaaa" and leaves 8 bytes.
OrderedJson collect_log_excerpt(std::uint64_t budget) {
  std::vector<std::string> names = list_recent_log_files(kExcerptDays);
  std::deque<std::string> lines;
  std::uint64_t total = 0;
  bool truncated = false;
  std::filesystem::path dir = log_dir();
  for (const auto& name : names) {
    if (dir.empty()) break;
    std::ifstream in(dir / name, std::ios::binary);
    if (!in) continue;
    for (;;) {
      auto line = next_text_line(in);
      // A read error or invalid UTF-8 ends this file only; the lines already taken stay, and the
      // next file is still read. The excerpt thus holds only valid UTF-8, which dump() requires.
      if (!line || !*line) break;
      if ((*line)->empty()) continue;
      // The extra byte is the "\n" added back when the lines are joined.
      std::uint64_t cost = (*line)->size() + 1;
      total = total > std::numeric_limits<std::uint64_t>::max() - cost ? std::numeric_limits<std::uint64_t>::max() : total + cost;
      lines.push_back(std::move(**line));
      // A line that alone exceeds the budget empties the queue, itself included; later lines then
      // start filling it again.
      while (total > budget && !lines.empty()) {
        std::uint64_t drop = lines.front().size() + 1;
        total = total > drop ? total - drop : 0;
        lines.pop_front();
        truncated = true;
      }
      // After a saturated sum the total no longer matches the queue, so an empty queue resets it.
      if (lines.empty()) total = 0;
    }
  }
  std::string content;
  content.reserve(total);
  for (const auto& l : lines) (content += l) += '\n';
  OrderedJson out = OrderedJson::object();
  out["days"] = kExcerptDays;
  // Names every file in the date range, even one that could not be opened or whose lines were all
  // dropped.
  out["files"] = names;
  out["truncated"] = truncated;
  out["content"] = std::move(content);
  return out;
}

std::expected<std::int64_t, ReportError> submit_error_report_with(AppState& state, const std::optional<std::string>& note,
                                                                  const std::function<OrderedJson()>& collect_env) {
  const std::int64_t started = now_unix_ms();
  // Zero means that no report has succeeded yet, so the first one is not held back.
  const std::int64_t last = state.report_cooldown.load();
  if (last > 0 && saturating_sub(started, last) < kCooldownMs) return std::unexpected(skipped_report_error("刚刚已上报过，请稍后再试"));

  AppSettings settings = snapshot_settings(state);
  bool portable = detect_portable_mode();
  std::string serial = get_device_serial();
  std::string build_type = portable ? "portable" : "installed";
  std::string update_url = settings.update_url;
  std::int64_t client_time = now_unix_ms();
  OrderedJson env = collect_env();
  LogDiagnosis diagnosis = diagnose_log_files();
  OrderedJson logs = collect_log_excerpt();

  // The diagnosis looks at three days and the excerpt at five: problems found only in the two
  // older days do not cause a report.
  if (diagnosis.error_count == 0 && diagnosis.warn_count == 0)
    return std::unexpected(skipped_report_error("最近日志未发现异常，无需上报"));

  OrderedJson payload = OrderedJson::object();
  payload["serialNumber"] = serial;
  payload["appVersion"] = kAppVersion;
  payload["buildType"] = build_type;
  payload["updateUrl"] = update_url;
  payload["clientTime"] = client_time;
  if (note) payload["note"] = *note;
  payload["env"] = std::move(env);
  payload["logDiagnosis"] = to_json(diagnosis);
  payload["logs"] = std::move(logs);
  std::string text;
  try {
    // dump() throws on a string that is not valid UTF-8; that becomes a failed report instead of
    // leaving this function as an exception.
    text = payload.dump();
  } catch (const std::exception& e) {
    return std::unexpected(ReportError{std::string("序列化失败: ") + e.what(), true});
  }
  auto body = gzip_compress(text);
  if (!body) return std::unexpected(ReportError{"压缩失败: " + body.error(), true});

  // Reports carry machine facts and logs: never over plain HTTP to another machine.
  auto checked = checked_report_url(report_endpoint());
  if (!checked) return std::unexpected(ReportError{"上报地址无效：必须使用 HTTPS", true});
  const std::string& url = *checked;

  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto answer = post_gzip_json(url, *body);
    if (answer) {
      AttemptOutcome outcome = judge_answer(*answer);
      if (outcome.final) {
        // Only success starts the cooldown, so after a failure the user can try again at once. The
        // stored time is that of the start, not of the answer.
        if (*outcome.final) state.report_cooldown.exchange(started);
        return *outcome.final;
      }
      last_error = outcome.retry_error;
    } else {
      last_error = answer.error();
    }
    // No pause follows the last attempt: three posts have two pauses between them, and the last
    // failure text is the one reported.
    if (attempt == kAttempts) break;
    retry_wait(attempt == 1 ? 250 : 500);
  }
  return std::unexpected(ReportError{"上报失败：" + last_error, true});
}

// The snapshot is passed as a callable so that this blocking work is done only once the cooldown
// check has passed. It captures local state by reference, which is valid because it is used only
// during this call.
std::expected<std::int64_t, ReportError> submit_error_report_impl(const fw::AppHandle& app, const std::optional<std::string>& note) {
  auto state = app.state<AppState>();
  return submit_error_report_with(*state, note, [&] { return collect_environment_info(*state); });
}

// A notification that cannot be shown is only logged; the outcome of the report is unaffected.
void show_report_notification(const fw::AppHandle& app, const std::string& title, const std::string& body) {
  if (auto shown = app.notifications().show(title, body); !shown)
    write_log(LogLevel::Info, "[report] 系统通知显示失败: " + shown.error());
}

namespace diagnostics_commands {

// Skipped and failed reports both reach the caller as error text; the flag that tells them apart
// is not passed on. Exceptions, including any from reading the arguments, become text as well.
CommandResult submit_error_report(const CommandContext& context, const CommandArgs& args) {
  try {
    auto result = submit_error_report_impl(context.app, args.opt_text("note"));
    if (!result) return std::unexpected(result.error().message);
    return *result;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("上报任务执行失败: ") + e.what());
  }
}

}  // namespace diagnostics_commands
}  // namespace vexlo
