#include "updater/http_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "util/network_error.hpp"
#include "util/text_case.hpp"
#include "updater/manifest.hpp"
#include "updater/updater_clock.hpp"

namespace vexlo {

namespace {

struct Transfer {
  const std::function<std::expected<void, std::string>(long, const std::string&)>* on_response;
  const std::function<std::expected<void, std::string>(std::string_view)>* on_chunk;
  CURL* curl = nullptr;
  std::string content_length;
  bool has_location = false;
  bool responded = false;
  std::string stop_message;
  bool stopped = false;
};

bool respond(Transfer& t) {
  if (t.responded) return true;
  t.responded = true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (auto ok = (*t.on_response)(status, t.content_length); !ok) {
    t.stopped = true;
    t.stop_message = ok.error();
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Every response of a redirect chain starts over.
  if (line.starts_with("HTTP/")) {
    t.content_length.clear();
    t.has_location = false;
  }
  if (line == "\r\n" || line == "\n") {
    // End of one response's headers: the final one is judged before any body byte arrives.
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    bool followed = status >= 300 && status < 400 && t.has_location;
    if (status >= 200 && !followed && !respond(t)) return 0;
    return size * count;
  }
  if (line.size() >= 9 && (line[0] == 'L' || line[0] == 'l')) {
    std::string lower(line.substr(0, 9));
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "location:") t.has_location = true;
  }
  constexpr std::string_view kName = "content-length:";
  if (line.size() >= kName.size()) {
    bool match = true;
    for (std::size_t i = 0; i < kName.size() && match; ++i)
      match = std::tolower(static_cast<unsigned char>(line[i])) == kName[i];
    if (match) {
      std::string_view value = line.substr(kName.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
      t.content_length = std::string(value);
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!respond(t)) return 0;
  if (auto ok = (*t.on_chunk)(std::string_view(data, size * count)); !ok) {
    t.stopped = true;
    t.stop_message = ok.error();
    return 0;
  }
  return size * count;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

StreamOutcome http_get_stream(std::string_view url, HttpTimeouts timeouts,
                              const std::function<std::expected<void, std::string>(long, const std::string&)>& on_response,
                              const std::function<std::expected<void, std::string>(std::string_view)>& on_chunk) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return {StreamOutcome::RequestFailed, "网络传输失败"};
  Transfer t{&on_response, &on_chunk, curl.get()};
  std::string url_text(url);
  const char* protocols = loopback_http_allowed_for_tests() ? "http,https" : "https";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeouts.connect_s);
  // No data for the read time-out ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeouts.read_s);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(c);
  if (t.stopped) return {StreamOutcome::Stopped, t.stop_message};
  if (rc != CURLE_OK) {
    // The client's own texts are English and name internals; the user reads ours.
    return {t.responded ? StreamOutcome::ReadFailed : StreamOutcome::RequestFailed, network_failure_text(rc)};
  }
  if (!respond(t)) return {StreamOutcome::Stopped, t.stop_message};
  return {StreamOutcome::Done, {}};
}

std::expected<std::string, std::string> fetch_update_manifest(std::string_view url) {
  static constexpr std::int64_t kPauses[] = {250, 500};
  std::string error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) updater_sleep_ms(kPauses[attempt - 1]);
    std::string body;
    auto outcome = http_get_stream(
        url, {10, 20},
        [](long status, const std::string&) -> std::expected<void, std::string> {
          if (status >= 400) return std::unexpected(fmt::format("HTTP 状态码 {}", status));
          return {};
        },
        [&body](std::string_view chunk) -> std::expected<void, std::string> {
          body.append(chunk);
          if (body.size() > kManifestMaxBytes) return std::unexpected(std::string("更新清单过大"));
          return {};
        });
    if (outcome.kind != StreamOutcome::Done) {
      error = outcome.message;
      continue;
    }
    if (!is_valid_utf8(body)) {
      error = "更新清单不是有效的 UTF-8 文本";
      continue;
    }
    return body;
  }
  return std::unexpected(error);
}

}  // namespace vexlo
