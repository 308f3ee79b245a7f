#pragma once
// What the web views load: the UI from the app origin and the two URI schemes at "<scheme>.localhost",
// answered from the embedded files and the scheme responders. No Win32 here: the glue turns web view
// requests into these records and the answers back.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/bridge/assets.hpp"
#include "framework/types.hpp"

namespace vexlo::fw::webview {

// The origin the pages are loaded from; nothing is fetched from the network for it.
inline constexpr std::string_view kAppOrigin = "http://vexlo.localhost";
// The URI schemes the web views reach over http at "<scheme>.localhost".
inline constexpr std::string_view kSchemes[] = {"clip-preview", "note-media"};

// The request filters the web view registers: the app origin and each scheme origin.
std::vector<std::string> resource_filters();

// The address a window's page is loaded from: its app-relative URL from the window table
// ("index.html?window=notes#/notes-window") with `label=<label>` added to its query.
std::string page_url(std::string_view window_url, std::string_view label);
// The same page at another origin (the loopback bridge's "http://127.0.0.1:<port>"), with `extra_query`
// ("token=…") added after the label when not empty.
std::string page_url_at(std::string_view origin, std::string_view window_url, std::string_view label,
                        std::string_view extra_query);

struct ResourceTarget {
  std::string scheme;  // empty: a file of the UI
  std::string path;    // from the first "/" after the host, query included
};
// Where a requested address goes; none for an address outside the app and scheme origins.
std::optional<ResourceTarget> resource_target(std::string_view url);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// An answer as the web view takes it: status, reason phrase, headers as "Name: value" lines, body.
struct WebResponse {
  int status = 200;
  std::string reason;
  std::string headers;
  std::string body;
};

// A file of the UI for GET/HEAD of `path` (its query ignored).
WebResponse asset_response(std::span<const EmbeddedAsset> assets, std::string_view method, std::string_view path,
                           const std::string& content_security_policy);

// The scheme request the responders take, with the header names lower-cased and repeats joined.
SchemeRequest scheme_request(std::string method, std::string path, const HeaderList& headers, std::string label);

// The responder's answer for the web view. For GET the length is the body's; a HEAD answer keeps the
// length the responder announced.
WebResponse scheme_web_response(const SchemeResponse& response, std::string_view method);

// The answer for a request that reached the filters but has no handler.
WebResponse not_found_response();

std::string reason_phrase(int status);

}  // namespace vexlo::fw::webview
