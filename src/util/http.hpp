#pragma once
// One HTTP/1.1 exchange through the system's client: libcurl on Linux, WinHTTP on Windows. TLS is
// verified with the system's trust store; answers are streamed to the caller, who may stop them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlo {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent with its Content-Length when not empty (or when the method is POST)
  std::chrono::milliseconds connect_timeout{10'000};
  // No byte received for this long ends the exchange.
  std::chrono::milliseconds read_timeout{20'000};
  // Redirects are followed (at most `max_redirects`) only when asked, and only to allowed schemes.
  bool follow_redirects = false;
  int max_redirects = 5;
  // Plain http besides https (a caller decides when that is safe: loopback endpoints, tests).
  bool allow_plain_http = false;
};

// Why no whole answer came. `code` is the backend's own number, named in the text of `Other`.
struct HttpFailure {
  enum Kind {
    ResolveHost,
    ResolveProxy,
    Connect,
    Timeout,
    TlsHandshake,
    TlsCertificate,
    Interrupted,  // the connection broke or the answer came cut short
    BadUrl,       // malformed, or a scheme not allowed
    TooManyRedirects,
    Other,
  } kind = Other;
  long code = 0;
};

struct HttpHandlers {
  // The final answer's status and headers, before any body byte; false stops the exchange.
  std::function<bool(long status, const HttpHeaders& headers)> on_head;
  // The body piece by piece; false stops the exchange.
  std::function<bool(std::string_view chunk)> on_body;
};

struct HttpOutcome {
  enum Kind { Done, Failed, Stopped } kind = Done;
  bool responded = false;  // the answer's head had arrived (a failure came while reading the body)
  HttpFailure failure;     // when Failed
};

HttpOutcome http_perform(const HttpRequest& request, const HttpHandlers& handlers);

// The first header of that name (ASCII case-insensitive), trimmed; empty when absent.
std::string http_header_value(const HttpHeaders& headers, std::string_view name);

}  // namespace vexlo
