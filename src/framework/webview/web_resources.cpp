#include "framework/webview/web_resources.hpp"

#include <algorithm>
#include <cctype>

#include "core/log.hpp"
#include "framework/bridge/asset_files.hpp"
#include "framework/scheme_policy.hpp"

namespace vexlo::fw::webview {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string scheme_origin(std::string_view scheme) { return "http://" + std::string(scheme) + ".localhost"; }

void add_header(std::string& headers, std::string_view name, std::string_view value) {
  headers.append(name).append(": ").append(value).append("\r\n");
}

WebResponse text_response(int status, std::string body) {
  WebResponse out{status, reason_phrase(status), {}, std::move(body)};
  add_header(out.headers, "Content-Type", "text/plain; charset=utf-8");
  return out;
}

// Whether `value` may stand in a header line: no line breaks or other control characters.
bool header_safe(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

}  // namespace

std::vector<std::string> resource_filters() {
  std::vector<std::string> filters{std::string(kAppOrigin) + "/*"};
  for (auto scheme : kSchemes) filters.push_back(scheme_origin(scheme) + "/*");
  return filters;
}

std::string page_url(std::string_view window_url, std::string_view label) {
  return page_url_at(kAppOrigin, window_url, label, {});
}

std::string page_url_at(std::string_view origin, std::string_view window_url, std::string_view label,
                        std::string_view extra_query) {
  std::string_view fragment;
  if (auto hash = window_url.find('#'); hash != std::string_view::npos) {
    fragment = window_url.substr(hash);
    window_url = window_url.substr(0, hash);
  }
  while (window_url.starts_with('/')) window_url.remove_prefix(1);
  std::string url = std::string(origin) + "/" + std::string(window_url);
  url += window_url.find('?') == std::string_view::npos ? '?' : '&';
  url += "label=" + std::string(label);
  if (!extra_query.empty()) url += "&" + std::string(extra_query);
  return url + std::string(fragment);
}

std::optional<ResourceTarget> resource_target(std::string_view url) {
  auto split = [&](std::string_view origin) -> std::optional<std::string> {
    if (url.size() < origin.size() || lower(url.substr(0, origin.size())) != origin) return std::nullopt;
    std::string_view rest = url.substr(origin.size());
    if (rest.empty()) return "/";
    if (rest.front() == '/') return std::string(rest);
    if (rest.front() == '?') return "/" + std::string(rest);
    return std::nullopt;  // "http://vexlo.localhost.example/…" or a port
  };
  if (auto path = split(kAppOrigin)) return ResourceTarget{"", std::move(*path)};
  for (auto scheme : kSchemes) {
    if (auto path = split(scheme_origin(scheme))) return ResourceTarget{std::string(scheme), std::move(*path)};
  }
  return std::nullopt;
}

WebResponse asset_response(std::span<const EmbeddedAsset> assets, std::string_view method, std::string_view path,
                           const std::string& content_security_policy) {
  path = path.substr(0, path.find_first_of("?#"));
  const EmbeddedAsset* asset = bridge::find_asset(assets, path);
  if (!asset) return not_found_response();
  if (method != "GET" && method != "HEAD") {
    WebResponse out = text_response(405, "method not allowed");
    add_header(out.headers, "Allow", "GET, HEAD");
    return out;
  }
  auto plain = bridge::brotli_decompress(asset->data, asset->size);
  if (!plain) {
    write_log(LogLevel::Error, "webview: 内嵌文件无法解压: " + std::string(asset->path));
    return text_response(500, "internal error");
  }
  const std::string mime = asset->mime ? asset->mime : "application/octet-stream";
  WebResponse out{200, reason_phrase(200), {}, {}};
  add_header(out.headers, "Content-Type", mime);
  add_header(out.headers, "Cache-Control", "no-cache");
  add_header(out.headers, "X-Content-Type-Options", "nosniff");
  if (mime.starts_with("text/html") && !content_security_policy.empty())
    add_header(out.headers, "Content-Security-Policy", content_security_policy);
  add_header(out.headers, "Content-Length", std::to_string(plain->size()));
  if (method == "GET") out.body = std::move(*plain);
  return out;
}

SchemeRequest scheme_request(std::string method, std::string path, const HeaderList& headers, std::string label) {
  SchemeRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.window_label = std::move(label);
  for (const auto& [name, value] : headers) {
    std::string key = lower(name);
    if (key == "authorization" || key == "cookie") continue;
    auto [it, inserted] = request.headers.emplace(key, value);
    if (!inserted) it->second += ", " + value;
  }
  return request;
}

WebResponse scheme_web_response(const SchemeResponse& response, std::string_view method) {
  const bool head = method == "HEAD";
  const int status = response.status >= 100 && response.status <= 599 ? response.status : 500;
  WebResponse out{status, reason_phrase(status), {}, head ? std::string() : response.body};
  std::string content_type = "application/octet-stream";
  std::optional<std::string> content_length;
  for (const auto& [name, value] : response.headers) {
    std::string key = lower(name);
    if (!header_safe(name) || !header_safe(value) || name.empty()) continue;
    if (key == "content-type") content_type = value;
    else if (key == "content-length") content_length = value;
    else if (key != "transfer-encoding" && key != "connection" && key != "keep-alive" && !scheme_header_withheld(key))
      add_header(out.headers, name, value);
  }
  add_header(out.headers, "Content-Type", content_type);
  for (const auto& [name, value] : kSchemePolicyHeaders) add_header(out.headers, name, value);
  if (head) {
    if (content_length) add_header(out.headers, "Content-Length", *content_length);
  } else {
    add_header(out.headers, "Content-Length", std::to_string(out.body.size()));
  }
  return out;
}

WebResponse not_found_response() { return text_response(404, "not found"); }

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return status < 300 ? "OK" : status < 400 ? "Redirect" : status < 500 ? "Client Error" : "Server Error";
  }
}

}  // namespace vexlo::fw::webview
