/*
 * Answers scheme requests at most once and queues events for a page. Producers push, while a
 * consumer either blocks in pop or is told through the listener; close ends both and drops what is
 * still queued.
 */
#include "framework/host.hpp"

namespace vexlo::fw {

void SchemeResponder::respond(SchemeResponse response) {
  // The exchange lets exactly one of several racing callers reach the sink.
  if (answered_.exchange(true)) return;
  if (sink_) sink_(std::move(response));
}

// A handler that dropped its responder must not leave the page's request hanging.
SchemeResponder::~SchemeResponder() {
  if (!answered_.load()) respond(SchemeResponse{500, {}, {}});
}

void PageChannel::set_page_id(std::string id) {
  std::lock_guard lock(mutex_);
  page_id_ = std::move(id);
}

std::string PageChannel::page_id() const {
  std::lock_guard lock(mutex_);
  return page_id_;
}

void PageChannel::push(PageEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(event));
  }
  cv_.notify_one();
  notify_listener();
}

std::optional<PageEvent> PageChannel::pop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return closed_ || !queue_.empty(); })) return std::nullopt;
  // An empty result means timeout or closed; closed() tells them apart.
  if (closed_) return std::nullopt;
  PageEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

void PageChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  notify_listener();
}

void PageChannel::set_listener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void PageChannel::notify_listener() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    // Copied so the call runs without the mutex, which is not recursive: a listener may then call
    // pop or closed without deadlock.
    listener = listener_;
  }
  if (listener) listener();
}

bool PageChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace vexlo::fw
