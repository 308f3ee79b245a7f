// The HTTP client on Linux: libcurl.
#ifndef _WIN32
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "util/http.hpp"

namespace vexlo {
namespace {

// What the curl callbacks share during one curl_easy_perform, reached through their user pointer.
// It lives on the stack of http_perform and points at the caller's handlers, so both outlast the
// transfer. `responded` says that the head was judged, `stopped` that a handler refused to go on.
struct Exchange {
  const HttpHandlers* handlers;
  CURL* curl = nullptr;
  bool follow_redirects = false;
  HttpHeaders headers;  // of the response being read
  bool responded = false;
  bool stopped = false;
};

// Zero as long as no response status has been received.
long response_status(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Calls on_head at most once, whichever comes first: the end of the final headers, a body byte or
// the end of the transfer. Later calls only repeat the verdict.
bool respond(Exchange& x) {
  if (x.responded) return !x.stopped;
  x.responded = true;
  if (x.handlers->on_head && !x.handlers->on_head(response_status(x.curl), x.headers)) x.stopped = true;
  return !x.stopped;
}

// curl hands over one whole header line per call, not null-terminated, including the status line
// and the closing blank line. A return value other than the size given makes curl abort the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  // Every response of a redirect chain (and every 1xx) starts over.
  if (line.starts_with("HTTP/")) {
    x.headers.clear();
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    // End of one response's headers: the final one is judged before any body byte arrives.
    long status = response_status(x.curl);
    // A 302 with a Location is passed over only while curl follows redirects; without a Location,
    // or with following off, it is the final answer and goes to on_head. Interim 1xx answers are
    // left out by the check for 200.
    bool follows = x.follow_redirects && status >= 300 && status < 400 &&
                   !http_header_value(x.headers, "location").empty();
    if (status >= 200 && !follows && !respond(x)) return 0;
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    x.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  // Usually on_header has settled the head by now and this only repeats its verdict.
  if (!respond(x)) return 0;
  if (x.handlers->on_body && !x.handlers->on_body(std::string_view(data, size * count))) {
    x.stopped = true;
    return 0;
  }
  return size * count;
}

// The write error that a refusing handler provokes does not get here, because http_perform looks
// at `stopped` first.
HttpFailure failure_of(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return {HttpFailure::ResolveHost, rc};
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {HttpFailure::ResolveProxy, rc};
    case CURLE_COULDNT_CONNECT:
      return {HttpFailure::Connect, rc};
    case CURLE_OPERATION_TIMEDOUT:
      return {HttpFailure::Timeout, rc};
    case CURLE_SSL_CONNECT_ERROR:
      return {HttpFailure::TlsHandshake, rc};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return {HttpFailure::TlsCertificate, rc};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return {HttpFailure::Interrupted, rc};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return {HttpFailure::BadUrl, rc};
    case CURLE_TOO_MANY_REDIRECTS:
      return {HttpFailure::TooManyRedirects, rc};
    default:
      return {HttpFailure::Other, rc};
  }
}

// Global initialisation is not thread-safe in every libcurl build, so the first exchange does it
// while others wait.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpOutcome http_perform(const HttpRequest& request, const HttpHandlers& handlers) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return {HttpOutcome::Failed, false, {HttpFailure::Other, CURLE_FAILED_INIT}};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(nullptr, &curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    // "Name:" with nothing after it would remove the header; "Name;" sends it empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // The append returns the head of the list, usually the node already owned, or null with the
    // old list intact. So the owner lets go only after success; a plain reset(grown) would free
    // the very list that `grown` points to.
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (!grown) return {HttpOutcome::Failed, false, {HttpFailure::Other, CURLE_OUT_OF_MEMORY}};
    header_list.release();
    header_list.reset(grown);
  }
  // A body goes out at once, without waiting for a 100-continue.
  if (!request.body.empty()) {
    curl_slist* grown = curl_slist_append(header_list.get(), "Expect:");
    if (!grown) return {HttpOutcome::Failed, false, {HttpFailure::Other, CURLE_OUT_OF_MEMORY}};
    header_list.release();
    header_list.reset(grown);
  }

  Exchange x{&handlers, curl.get(), request.follow_redirects};
  const char* protocols = request.allow_plain_http ? "http,https" : "https";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // The same schemes bind the first URL and the redirect targets. With https only, a redirect to
  // plain http ends as an unsupported protocol, which failure_of gives as BadUrl.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // No data for the read time-out ends the exchange (the limit counts whole seconds).
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Rounded up, because zero would switch the limit off: 500 ms gives (500 + 999) / 1000 = 1
  // second, 20000 ms gives 20.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((request.read_timeout.count() + 999) / 1000));
  // Keeps curl from using signals for its time-outs, which does not go with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // A POST without a body still announces a length of zero. Another method with a body, such as
    // PUT, is set up as a POST and then only renamed; a DELETE without one is a renamed GET.
    if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // curl keeps this pointer and makes no copy, so the request must stay unchanged until the
      // transfer ends. The explicit size lets the body contain null bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  CURLcode rc = curl_easy_perform(c);
  // Checked before `rc`, since a handler's refusal also makes curl return an error and would
  // otherwise be reported as Failed.
  if (x.stopped) return {HttpOutcome::Stopped, x.responded, {}};
  if (rc != CURLE_OK) return {HttpOutcome::Failed, x.responded, failure_of(rc)};
  // An answer without a body: its head is judged now.
  if (!respond(x)) return {HttpOutcome::Stopped, true, {}};
  return {HttpOutcome::Done, true, {}};
}

}  // namespace vexlo
#endif
