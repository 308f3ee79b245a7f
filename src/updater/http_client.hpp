#pragma once
// The updater's HTTP/1.1 client: TLS with the default validation, separate connect and
// read time-outs, at most 5 redirects, and no protocol but https (plain http to loopback only while the
// test-only switch of manifest.hpp is on).
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vexlo {

struct HttpTimeouts {
  long connect_s = 10;
  long read_s = 20;
};

// One GET of the manifest with up to three tries (pauses of 250 ms and 500 ms): the body text, or the
// last try's failure ("网络传输失败", "HTTP 状态码 N", "更新清单过大", or the transport's own text).
std::expected<std::string, std::string> fetch_update_manifest(std::string_view url);

// A streaming GET. `on_response` sees the final status and the Content-Length header as sent (empty
// when absent) before any body byte and may stop the transfer with a message; `on_chunk` gets the body
// piece by piece and may stop it too.
struct StreamOutcome {
  enum Kind { Done, RequestFailed, ReadFailed, Stopped } kind = Done;
  std::string message;
};
StreamOutcome http_get_stream(std::string_view url, HttpTimeouts timeouts,
                              const std::function<std::expected<void, std::string>(long status,
                                                                                   const std::string& content_length)>&
                                  on_response,
                              const std::function<std::expected<void, std::string>(std::string_view chunk)>& on_chunk);

}  // namespace vexlo
