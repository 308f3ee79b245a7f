#pragma once
// One web view's page as the host sees it: its calls reach Host::invoke like the bridge's, its events
// come back as messages. The glue around the web view feeds it the page's messages and page changes and
// delivers what it posts.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/host.hpp"
#include "framework/webview/page_messages.hpp"

namespace vexlo::fw::webview {

class PageSession : public std::enable_shared_from_this<PageSession> {
 public:
  // Receives each message for the page, from any thread and in order; the glue hands it to the web
  // view on the UI thread. An answer may carry a vault secret: the text is wiped once handed on.
  using Post = std::function<void(std::string json_text)>;

  static std::shared_ptr<PageSession> create(Host& host, std::string label, std::string app_origin, Post post);
  ~PageSession();
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  const std::string& label() const { return label_; }
  // A message the page posted; `source` is the address of the document that sent it. Messages from
  // documents outside the app origin (a page navigated elsewhere) are dropped. The text is read at once
  // and may carry a vault secret: the caller wipes it on return.
  void on_message(std::string_view json_text, std::string_view source);
  // The page is gone (navigation started, reload, view closed): its events stop and answers still
  // owed to it are dropped.
  void page_left();

 private:
  PageSession(Host& host, std::string label, std::string app_origin, Post post);
  void invoke(PageInvoke& call, bool secrets);
  void attach();
  void pump();

  Host& host_;
  const std::string label_;
  const std::string app_origin_;
  const Post post_;

  std::mutex mutex_;  // guards channel_ and generation_; held while events are taken and posted, so they stay in order
  std::shared_ptr<PageChannel> channel_;
  std::uint64_t generation_ = 0;  // counts documents; an answer for an earlier one is dropped
};

// Whether `url` lies inside `origin` ("http://vexlo.localhost"): the origin itself or a path below it.
bool url_in_origin(std::string_view url, std::string_view origin);

}  // namespace vexlo::fw::webview
