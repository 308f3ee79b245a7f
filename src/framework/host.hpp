#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/ipc.hpp"
#include "framework/types.hpp"

namespace vexlo::fw {

// One-shot answer of a URI scheme request; usable from any thread, later answers are ignored.
class SchemeResponder {
 public:
  using Sink = std::function<void(SchemeResponse)>;
  explicit SchemeResponder(Sink sink) : sink_(std::move(sink)) {}
  ~SchemeResponder();
  void respond(SchemeResponse response);
  bool answered() const { return answered_.load(); }

 private:
  std::atomic<bool> answered_{false};
  Sink sink_;
};
using SchemeResponderPtr = std::shared_ptr<SchemeResponder>;

struct PageEvent {
  PageEvent(std::string event_name, std::string payload)
      : name(std::move(event_name)), text(std::make_shared<const std::string>(std::move(payload))) {}
  PageEvent(std::string event_name, std::shared_ptr<const std::string> payload)
      : name(std::move(event_name)), text(std::move(payload)) {}
  // The payload as compact JSON text.
  const std::string& data() const { return *text; }

  std::string name;
  // One text for every page that gets the event: a payload of megabytes is not copied per page.
  std::shared_ptr<const std::string> text;
};

// The events queued for one attached page (one browser page showing a window).
class PageChannel {
 public:
  explicit PageChannel(std::string label) : label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  // The page's own name for itself (a browser page names itself in its event stream and its calls),
  // which tells apart several pages of one window; empty when it gives none.
  void set_page_id(std::string id);
  std::string page_id() const;
  void push(PageEvent event);
  // Waits up to `timeout` for the next event; empty on time-out or once closed.
  std::optional<PageEvent> pop(std::chrono::milliseconds timeout);
  void close();
  bool closed() const;
  // Called after every push and on close, outside the channel's lock (a reader that waits elsewhere).
  void set_listener(std::function<void()> listener);

 private:
  void notify_listener();

  std::string label_;
  std::string page_id_;
  std::function<void()> listener_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<PageEvent> queue_;
  bool closed_ = false;
};

// What the loopback bridge needs of the running application.
class Host {
 public:
  virtual ~Host() = default;
  // An IPC call from a page; an unknown command is rejected through the responder.
  virtual void invoke(InvokeRequest request, InvokeResponderPtr responder) = 0;
  // A request to a custom URI scheme ("clip-preview", "note-media"); false when the scheme is unknown.
  virtual bool scheme_request(const std::string& scheme, SchemeRequest request,
                              SchemeResponderPtr responder) = 0;
  // A page of window `label` connects for events; the channel is closed when the app ends. An empty
  // label is a reader that did not say which window it is: it hears the events sent to every window,
  // and is never asked to save notes nor waited for.
  virtual std::shared_ptr<PageChannel> attach_page(const std::string& label) = 0;
  virtual void detach_page(const std::shared_ptr<PageChannel>& channel) = 0;
  // Whether a call of `command` carries secrets (in its arguments or its answer): the roads that carry
  // it then leave no copy of its texts behind.
  virtual bool carries_secrets(std::string_view /*command*/) const { return false; }
};

}  // namespace vexlo::fw
