// The HTTP client on Windows: WinHTTP, synchronous, one session per exchange.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "util/http.hpp"
#include "util/utf16.hpp"

namespace vexlo {
namespace {

// Owns one WinHTTP handle. Copying is barred because two owners would close the same handle twice.
// In http_perform the session, connection and request are declared in that order, so they are
// closed in reverse, children first.
struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

// wchar_t and char16_t are both 16 bits wide on Windows but distinct types, so the units are
// copied one by one.
std::wstring wide(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// The counterparts of the libcurl results, so both clients show the same texts.
HttpFailure failure_of(DWORD error) {
  const long code = static_cast<long>(error);
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return {HttpFailure::ResolveHost, code};
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
      return {HttpFailure::ResolveProxy, code};
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return {HttpFailure::Connect, code};
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine passes the socket's own error on
      return {HttpFailure::Timeout, code};
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return {HttpFailure::TlsHandshake, code};
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return {HttpFailure::TlsCertificate, code};
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return {HttpFailure::Interrupted, code};
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return {HttpFailure::BadUrl, code};
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return {HttpFailure::TooManyRedirects, code};
    default:
      return {HttpFailure::Other, code};
  }
}

// The default argument is evaluated at each call, so it picks up the error of the WinHTTP call
// just before, ahead of the handles' destructors. Another system call in between could overwrite
// that error.
HttpOutcome failed(bool responded, DWORD error = GetLastError()) {
  return {HttpOutcome::Failed, responded, failure_of(error)};
}

// The code is 0 because these refusals carry no system error number, not even when WinHttpCrackUrl
// failed.
HttpOutcome bad_url() { return {HttpOutcome::Failed, false, {HttpFailure::BadUrl, 0}}; }

bool set_dword(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof(value));
}

// The final answer's headers from its raw head ("HTTP/1.1 200 OK\r\nName: value\r\n…").
HttpHeaders parse_raw_headers(std::string_view raw) {
  HttpHeaders headers;
  bool status_line = true;
  while (!raw.empty()) {
    auto end = raw.find("\r\n");
    // Without a further line end, `end` is npos: substr takes the whole rest, and the next line
    // empties `raw`, which ends the loop.
    std::string_view line = raw.substr(0, end);
    raw.remove_prefix(end == std::string_view::npos ? raw.size() : end + 2);
    // The exchange is true only for the first line, so just that one is skipped as the status
    // line.
    if (std::exchange(status_line, false) || line.empty()) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The value keeps the blank after the colon; http_header_value trims it when asked.
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  return headers;
}

// The body length that the head promises, or nothing when there is none to hold the answer to: a
// Transfer-Encoding overrides Content-Length, and text other than digits is ignored. At most 19
// digits are taken, as 9999999999999999999 still fits in 64 bits while 20 digits may not.
std::optional<std::uint64_t> announced_length(const HttpHeaders& headers) {
  if (!http_header_value(headers, "transfer-encoding").empty()) return std::nullopt;
  std::string text = http_header_value(headers, "content-length");
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Asks twice: the first call has no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER,
// leaving the needed size in `size`; the second fills a buffer of that size.
std::optional<HttpHeaders> response_headers(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  // `size` counts bytes, not characters: 200 bytes make 100 units, plus one to spare.
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                           &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  // After success `size` leaves out the terminating null, so this cuts off the null and the spare
  // unit.
  raw.resize(size / sizeof(wchar_t));
  return parse_raw_headers(narrow(raw));
}

}  // namespace

HttpOutcome http_perform(const HttpRequest& request, const HttpHandlers& handlers) {
  std::wstring url = wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with a null pointer asks for a pointer into `url` instead of a copy. The parts
  // are therefore not null-terminated and hold only while `url` is unchanged, which is why they
  // are copied with their lengths below.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return bad_url();
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (!secure && !(parts.nScheme == INTERNET_SCHEME_HTTP && request.allow_plain_http)) return bad_url();
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The request target must begin with a slash: an empty path with the query "?a=1" becomes
  // "/?a=1".
  if (target.empty() || target.front() != L'/') target.insert(0, L"/");
  if (host.empty()) return bad_url();

  Handle session(WinHttpOpen(L"Vexlo", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  // Before Windows 8.1 (and under Wine) only the configured proxy is known.
  if (!session)
    session.h = WinHttpOpen(L"Vexlo", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return failed(false);
  // WinHttpSetTimeouts takes its times in the order resolve, connect, send, receive; the first two
  // get the connect time-out, the others the read time-out.
  const int connect_ms = static_cast<int>(request.connect_timeout.count());
  const int read_ms = static_cast<int>(request.read_timeout.count());
  // Name resolution counts against the connect time-out, as with libcurl.
  if (!WinHttpSetTimeouts(session.h, connect_ms, connect_ms, read_ms, read_ms)) return failed(false);

  // Nothing is sent yet: this only records host and port, and the connection is made when the
  // request goes out.
  Handle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
  if (!connection) return failed(false);
  std::wstring method = wide(request.method);
  // The null version stands for HTTP/1.1. TLS comes from the secure flag alone, not from the port
  // number.
  Handle req(WinHttpOpenRequest(connection.h, method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!req) return failed(false);
  // The wait for the answer's head has a time-out of its own (90 s unless set).
  set_dword(req.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(read_ms));
  if (request.follow_redirects) {
    // An https exchange never goes on over plain http unless the caller allows plain http.
    set_dword(req.h, WINHTTP_OPTION_REDIRECT_POLICY,
              request.allow_plain_http ? WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS
                                       : WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP);
    // Going past this limit fails with ERROR_WINHTTP_REDIRECT_FAILED, which failure_of gives as
    // TooManyRedirects.
    set_dword(req.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, static_cast<DWORD>(request.max_redirects));
  } else {
    // WinHTTP follows redirects by default. With that switched off, a 3xx reaches on_head like any
    // other answer.
    set_dword(req.h, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS);
  }

  std::wstring header_text;
  for (const auto& [name, value] : request.headers) header_text += wide(name) + L": " + wide(value) + L"\r\n";
  const DWORD body_size = static_cast<DWORD>(request.body.size());
  // A header length of -1 has WinHTTP measure the null-terminated text itself. Body size and total
  // size are equal because the whole body goes out with this call. The const_cast only satisfies
  // the parameter type; the body is read, not written.
  if (!WinHttpSendRequest(req.h, header_text.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_text.c_str(),
                          header_text.empty() ? 0 : static_cast<DWORD>(-1),
                          body_size ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA, body_size,
                          body_size, 0))
    return failed(false);
  // Waits for the head and follows redirects on the way, so the status and headers queried below
  // belong to the last answer.
  if (!WinHttpReceiveResponse(req.h, nullptr)) return failed(false);

  DWORD status = 0;
  DWORD status_size = sizeof(status);
  // With the number flag the status arrives as a DWORD instead of text.
  if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &status_size, WINHTTP_NO_HEADER_INDEX))
    return failed(false);
  auto headers = response_headers(req.h);
  if (!headers) return failed(false);
  // A redirect left standing while redirects are followed was refused (plain http from https).
  if (request.follow_redirects && status >= 300 && status < 400 && !http_header_value(*headers, "location").empty())
    return bad_url();
  // The head counts as delivered from here on, so each later outcome reports `responded` as true.
  if (handlers.on_head && !handlers.on_head(static_cast<long>(status), *headers)) return {HttpOutcome::Stopped, true, {}};

  // A connection that ends before the announced length is a broken answer, not a short one (some
  // WinHTTP versions report the end of the data only).
  std::optional<std::uint64_t> expected = request.method == "HEAD" || status == 204 || status == 304
                                              ? std::nullopt
                                              : announced_length(*headers);
  std::uint64_t received = 0;
  std::array<char, 65536> buffer{};
  for (;;) {
    DWORD read = 0;
    // A read may fill just part of the buffer; only a success with zero bytes marks the end of the
    // data.
    if (!WinHttpReadData(req.h, buffer.data(), static_cast<DWORD>(buffer.size()), &read)) return failed(true);
    if (read == 0) {
      // With 1000 bytes announced and 600 received, the answer is Interrupted. No length is
      // expected for HEAD, 204 and 304, whose headers may name one although no body follows.
      if (expected && received < *expected) return {HttpOutcome::Failed, true, {HttpFailure::Interrupted, 0}};
      break;
    }
    received += read;
    // The view points into `buffer`, which the next read overwrites, so a handler must copy what
    // it wants to keep.
    if (handlers.on_body && !handlers.on_body(std::string_view(buffer.data(), read)))
      return {HttpOutcome::Stopped, true, {}};
  }
  return {HttpOutcome::Done, true, {}};
}

}  // namespace vexlo
#endif
