// What the web views load: page addresses, request routing, the UI files and scheme answers.
#include <gtest/gtest.h>

#include "framework/webview/web_resources.hpp"
#include "support/brotli.hpp"

namespace vexlo::fw::webview {
namespace {

using test::brotli;

// The expected body in the tests below: what they get back is compared with this plain text, never
// with the packed bytes.
const std::string kIndex = "<!doctype html><title>Vexlo</title>";
// Defined before kAssets because globals of one file are initialized in order, and the table takes
// this string's data pointer and size.
const std::string kIndexBr = brotli(kIndex);
const std::string kBroken = "not brotli";
// The entries point into the strings above and copy nothing, so those strings must outlive the
// table and stay unchanged. Two paths share the same packed page, which is why the script's
// expected length is also kIndex.size().
const EmbeddedAsset kAssets[] = {
    {"/index.html", "text/html; charset=utf-8", reinterpret_cast<const unsigned char*>(kIndexBr.data()), kIndexBr.size()},
    {"/assets/app.js", "text/javascript; charset=utf-8", reinterpret_cast<const unsigned char*>(kIndexBr.data()),
     kIndexBr.size()},
    {"/broken.js", nullptr, reinterpret_cast<const unsigned char*>(kBroken.data()), kBroken.size()},
};

// "Name: value" lines of a response as a list, in order.
std::vector<std::string> header_lines(const WebResponse& response) {
  std::vector<std::string> lines;
  // A view into the response, which has to live until the loop ends; the returned lines are
  // copies.
  std::string_view rest = response.headers;
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    EXPECT_NE(end, std::string_view::npos) << "every line ends in CRLF";
    lines.emplace_back(rest.substr(0, end));
    // A last line without CRLF is recorded as a failure but must still end the loop. There npos +
    // 2 would wrap round to 1 and drop a single character per round, so the whole rest is removed
    // instead.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
  }
  return lines;
}

TEST(WebResources, PageAddressesAndRouting) {
  struct Case {
    std::string window_url, label, expected;
  };
  // The label belongs to the query, so it goes in before the fragment: after "?" when the address
  // has no query yet, after "&" when it has one. A leading slash is not doubled.
  for (const auto& c : std::vector<Case>{
           {"index.html#/notes-window", "notes", "http://vexlo.localhost/index.html?label=notes#/notes-window"},
           {"index.html?window=passwords#/passwords-window", "passwords",
            "http://vexlo.localhost/index.html?window=passwords&label=passwords#/passwords-window"},
           {"/index.html", "main", "http://vexlo.localhost/index.html?label=main"},
       }) {
    EXPECT_EQ(page_url(c.window_url, c.label), c.expected);
  }

  struct Route {
    std::string url;
    // An empty scheme stands for the UI files' own host; nullopt means the address is not one to
    // be answered here.
    std::optional<std::pair<std::string, std::string>> target;  // scheme, path
  };
  for (const auto& r : std::vector<Route>{
           {"http://vexlo.localhost/index.html?label=main", std::pair{"", "/index.html?label=main"}},
           {"http://vexlo.localhost", std::pair{"", "/"}},
           {"HTTP://Vexlo.LocalHost/assets/app.js", std::pair{"", "/assets/app.js"}},
           {"http://clip-preview.localhost/file/C%3A%5Ca.png?x=1", std::pair{"clip-preview", "/file/C%3A%5Ca.png?x=1"}},
           {"http://note-media.localhost/abc.png", std::pair{"note-media", "/abc.png"}},
           {"http://note-media.localhost?x", std::pair{"note-media", "/?x"}},
           {"http://vexlo.localhost.evil.test/index.html", std::nullopt},
           {"http://vexlo.localhost:8080/index.html", std::nullopt},
           {"https://vexlo.localhost/index.html", std::nullopt},
           {"http://ipc.localhost/x", std::nullopt},
       }) {
    auto target = resource_target(r.url);
    // Stops the test on a mismatch, since the comparison below dereferences both optionals after
    // checking only one.
    ASSERT_EQ(target.has_value(), r.target.has_value()) << r.url;
    if (target) {
      EXPECT_EQ(std::pair(target->scheme, target->path), *r.target) << r.url;
    }
  }
  EXPECT_EQ(resource_filters(), (std::vector<std::string>{"http://vexlo.localhost/*", "http://clip-preview.localhost/*",
                                                          "http://note-media.localhost/*"}));
}

TEST(WebResources, UiFilesAreServedUnpackedWithTheirPolicy) {
  const std::string csp = "default-src 'self'";
  // The query plays no part in finding the file: "/index.html?label=main" is served from the entry
  // "/index.html".
  auto page = asset_response(kAssets, "GET", "/index.html?label=main", csp);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.reason, "OK");
  EXPECT_EQ(page.body, kIndex);
  // The length is that of the unpacked page, as the body is sent without brotli. The comparison
  // covers the order of the headers too.
  EXPECT_EQ(header_lines(page),
            (std::vector<std::string>{"Content-Type: text/html; charset=utf-8", "Cache-Control: no-cache",
                                      "X-Content-Type-Options: nosniff", "Content-Security-Policy: " + csp,
                                      "Content-Length: " + std::to_string(kIndex.size())}));
  EXPECT_EQ(asset_response(kAssets, "GET", "/", csp).body, kIndex);

  // HEAD finds the file as GET does and announces the length GET would send, but leaves the body
  // empty.
  auto script = asset_response(kAssets, "HEAD", "/assets/app.js", csp);
  EXPECT_EQ(script.status, 200);
  EXPECT_TRUE(script.body.empty());
  EXPECT_EQ(header_lines(script).front(), "Content-Type: text/javascript; charset=utf-8");
  EXPECT_EQ(header_lines(script).back(), "Content-Length: " + std::to_string(kIndex.size()));
  EXPECT_EQ(page.headers.find("Security-Policy") != std::string::npos, true);
  EXPECT_EQ(script.headers.find("Security-Policy"), std::string::npos) << "the policy belongs to pages";

  EXPECT_EQ(asset_response(kAssets, "GET", "/missing.js", csp).status, 404);
  auto post = asset_response(kAssets, "POST", "/index.html", csp);
  EXPECT_EQ(post.status, 405);
  EXPECT_NE(post.headers.find("Allow: GET, HEAD\r\n"), std::string::npos);
  // The path is in the table but its bytes cannot be unpacked, so the answer is 500 and not the
  // 404 of an unknown path.
  EXPECT_EQ(asset_response(kAssets, "GET", "/broken.js", csp).status, 500);
}

TEST(WebResources, SchemeRequestsAndAnswers) {
  // Header names are lowercased, and values whose names then coincide are joined in order:
  // "Accept: a" and "accept: b" become "a, b". Cookie and Authorization are not passed on to the
  // handler.
  auto request = scheme_request("GET", "/file/a.mp4", {{"Range", "bytes=0-"}, {"Accept", "a"}, {"accept", "b"},
                                                        {"Cookie", "c=1"}, {"Authorization", "x"}},
                                "preview");
  EXPECT_EQ(request.window_label, "preview");
  EXPECT_EQ(request.headers, (std::map<std::string, std::string>{{"range", "bytes=0-"}, {"accept", "a, b"}}));

  // The handler claims 999 bytes for a body of four, and the value of X-Bad holds a line break
  // that would start a header of its own.
  SchemeResponse partial{206,
                         {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}, {"Content-Length", "999"},
                          {"Content-Range", "bytes 0-3/10"}, {"Connection", "close"}, {"X-Bad", "a\r\nSet-Cookie: x"}},
                         "abcd"};
  auto got = scheme_web_response(partial, "GET");
  EXPECT_EQ(got.status, 206);
  EXPECT_EQ(got.reason, "Partial Content");
  EXPECT_EQ(got.body, "abcd");
  const std::string policy = "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; sandbox";
  EXPECT_EQ(header_lines(got), (std::vector<std::string>{"Accept-Ranges: bytes", "Content-Range: bytes 0-3/10",
                                                         "Content-Type: video/mp4", policy,
                                                         "X-Content-Type-Options: nosniff", "Content-Length: 4"}))
      << "the length is the body's; hop-by-hop and broken headers stay out";

  // The handler's own policy and cross-origin headers give way to the scheme policy.
  auto head = scheme_web_response({200,
                                   {{"Content-Length", "20971520"}, {"Access-Control-Allow-Origin", "*"},
                                    {"content-security-policy", "default-src *"}, {"X-Content-Type-Options", "x"}},
                                   ""},
                                  "HEAD");
  // With HEAD the body is empty by design, so the handler's 20971520 stands instead of a counted
  // 0. A handler that names no type gets application/octet-stream, and its policy is replaced
  // although its name is in lower case.
  EXPECT_EQ(header_lines(head), (std::vector<std::string>{"Content-Type: application/octet-stream", policy,
                                                          "X-Content-Type-Options: nosniff",
                                                          "Content-Length: 20971520"}));
  EXPECT_EQ(scheme_web_response({403, {}, "Forbidden"}, "GET").reason, "Forbidden");
  // 7 is no valid HTTP status, which has three digits, so it is answered as a server error.
  EXPECT_EQ(scheme_web_response({7, {}, ""}, "GET").status, 500);
}

}  // namespace
}  // namespace vexlo::fw::webview
