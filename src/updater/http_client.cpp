/*
 * Wraps the shared HTTP layer for the updater. http_get_stream turns the caller's two handlers
 * into the transport's yes-or-no callbacks and maps the result to a StreamOutcome with a text for
 * the user. fetch_update_manifest builds on it, collecting the body in memory and retrying, while
 * the package download supplies handlers that write to disk.
 */
#include "updater/http_client.hpp"

#include <fmt/format.h>

#include "util/http.hpp"
#include "util/network_error.hpp"
#include "util/text_case.hpp"
#include "updater/manifest.hpp"
#include "updater/updater_clock.hpp"

namespace vexlo {

StreamOutcome http_get_stream(std::string_view url, HttpTimeouts timeouts,
                              const std::function<std::expected<void, std::string>(long, const std::string&)>& on_response,
                              const std::function<std::expected<void, std::string>(std::string_view)>& on_chunk) {
  HttpRequest request;
  request.url = std::string(url);
  request.connect_timeout = std::chrono::seconds(timeouts.connect_s);
  request.read_timeout = std::chrono::seconds(timeouts.read_s);
  request.follow_redirects = true;
  request.max_redirects = 5;
  request.allow_plain_http = loopback_http_allowed_for_tests();
  // The transport's callbacks can only answer true or false, so the handler's reason is kept here
  // until the transfer has ended.
  std::string stop_message;
  HttpHandlers handlers;
  handlers.on_head = [&](long status, const HttpHeaders& headers) {
    auto ok = on_response(status, http_header_value(headers, "content-length"));
    if (!ok) stop_message = ok.error();
    return ok.has_value();
  };
  handlers.on_body = [&](std::string_view chunk) {
    auto ok = on_chunk(chunk);
    if (!ok) stop_message = ok.error();
    return ok.has_value();
  };
  HttpOutcome outcome = http_perform(request, handlers);
  switch (outcome.kind) {
    case HttpOutcome::Done:
      return {StreamOutcome::Done, {}};
    case HttpOutcome::Stopped:
      return {StreamOutcome::Stopped, stop_message};
    // Leads to the return below, where outcome.responded separates a transfer that broke off from
    // a request that got no answer.
    case HttpOutcome::Failed:
      break;
  }
  // The client's own texts are English and name internals; the user reads ours.
  return {outcome.responded ? StreamOutcome::ReadFailed : StreamOutcome::RequestFailed,
          network_failure_text(outcome.failure)};
}

std::expected<std::string, std::string> fetch_update_manifest(std::string_view url) {
  static constexpr std::int64_t kPauses[] = {250, 500};
  std::string error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) updater_sleep_ms(kPauses[attempt - 1]);
    // New for each try, so part of a broken transfer cannot end up in front of the next one's
    // text.
    std::string body;
    auto outcome = http_get_stream(
        url, {10, 20},
        [](long status, const std::string&) -> std::expected<void, std::string> {
          if (status >= 400) return std::unexpected(fmt::format("HTTP 状态码 {}", status));
          return {};
        },
        [&body](std::string_view chunk) -> std::expected<void, std::string> {
          body.append(chunk);
          // Tested after appending: a body of exactly the limit passes, and one byte more stops
          // the transfer.
          if (body.size() > kManifestMaxBytes) return std::unexpected(std::string("更新清单过大"));
          return {};
        });
    // A bad status or an oversized body is retried just like a network failure.
    if (outcome.kind != StreamOutcome::Done) {
      error = outcome.message;
      continue;
    }
    // Checked on the whole body, because a chunk may end in the middle of a character.
    if (!is_valid_utf8(body)) {
      error = "更新清单不是有效的 UTF-8 文本";
      continue;
    }
    return body;
  }
  return std::unexpected(error);
}

}  // namespace vexlo
