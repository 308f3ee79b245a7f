#include "framework/webview/page_session.hpp"

#include <chrono>

#include <sodium.h>

#include "core/log.hpp"
#include "framework/webview/page_messages.hpp"

namespace vexlo::fw::webview {
namespace {

// How much of the stack below on_message is zeroed after a call that carried secrets: the readers of
// the message and of its body ran there.
constexpr std::size_t kReadStackBytes = 16 * 1024;

}  // namespace

bool url_in_origin(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) return false;
  url.remove_prefix(origin.size());
  return url.empty() || url.front() == '/' || url.front() == '?' || url.front() == '#';
}

std::shared_ptr<PageSession> PageSession::create(Host& host, std::string label, std::string app_origin, Post post) {
  return std::shared_ptr<PageSession>(new PageSession(host, std::move(label), std::move(app_origin), std::move(post)));
}

PageSession::PageSession(Host& host, std::string label, std::string app_origin, Post post)
    : host_(host), label_(std::move(label)), app_origin_(std::move(app_origin)), post_(std::move(post)) {}

PageSession::~PageSession() { page_left(); }

void PageSession::on_message(std::string_view json_text, std::string_view source) {
  if (!url_in_origin(source, app_origin_)) {
    write_log(LogLevel::Warn, "webview: 已忽略来自其他来源的页面消息 (" + label_ + ")");
    return;
  }
  auto message = parse_page_message(json_text);
  if (!message) {
    write_log(LogLevel::Warn, "webview: 无法识别的页面消息 (" + label_ + "): " + message.error());
    return;
  }
  if (std::holds_alternative<PageAttach>(*message)) return attach();

  auto& call = std::get<PageInvoke>(*message);
  const bool secrets = host_.carries_secrets(call.command);
  invoke(call, secrets);
  // Its frames are gone, but what they held is not: the reader keeps a short text inside its string
  // object, on this stack.
  if (secrets) sodium_stackzero(kReadStackBytes);
}

void PageSession::invoke(PageInvoke& call, bool secrets) {
  // An empty body is a call without arguments; a body that is not JSON carries raw bytes.
  ParsedPayload parsed =
      call.body.empty() ? ParsedPayload{Json::object(), {}} : parse_invoke_payload(call.body, secrets);
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  std::weak_ptr<PageSession> weak = weak_from_this();
  auto responder = std::make_shared<InvokeResponder>([weak, generation, id = call.id](bool ok, const std::string& value) {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mutex_);
    if (self->generation_ == generation) self->post_(answer_message(id, ok, value));
  });
  // Handing over the only reference lets a host that drops the call answer it at once.
  host_.invoke(InvokeRequest{std::move(call.command), std::move(parsed.payload), label_,
                             std::move(parsed.repeated_members)},
               std::move(responder));
}

void PageSession::attach() {
  std::shared_ptr<PageChannel> channel;
  {
    std::lock_guard lock(mutex_);
    if (channel_) {
      post_(attached_message());
      return;
    }
  }
  channel = host_.attach_page(label_);
  if (!channel) return;
  {
    std::lock_guard lock(mutex_);
    channel_ = channel;
    post_(attached_message());
  }
  std::weak_ptr<PageSession> weak = weak_from_this();
  channel->set_listener([weak] {
    if (auto self = weak.lock()) self->pump();
  });
  pump();  // events pushed before the listener was set
}

void PageSession::pump() {
  std::lock_guard lock(mutex_);
  if (!channel_) return;
  while (auto event = channel_->pop(std::chrono::milliseconds(0))) post_(event_message(*event));
}

void PageSession::page_left() {
  std::shared_ptr<PageChannel> channel;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    channel = std::move(channel_);
    channel_.reset();
  }
  if (!channel) return;
  channel->set_listener(nullptr);
  host_.detach_page(channel);
}

}  // namespace vexlo::fw::webview
