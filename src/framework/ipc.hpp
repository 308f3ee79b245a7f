#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vexlo::fw {

using Json = nlohmann::json;

// One IPC call from a page. `payload` is empty when the page sent raw bytes instead of JSON.
struct InvokeRequest {
  std::string command;
  std::optional<Json> payload;
  std::string window_label;  // the calling window
};

// One-shot answer of an IPC call; may be used from any thread, later answers are ignored.
class InvokeResponder {
 public:
  using Sink = std::function<void(bool ok, const Json& value)>;
  explicit InvokeResponder(Sink sink) : sink_(std::move(sink)) {}
  ~InvokeResponder();
  void resolve(const Json& value) { answer(true, value); }
  void reject(const Json& error) { answer(false, error); }
  bool answered() const { return answered_.load(); }

 private:
  void answer(bool ok, const Json& value);
  std::atomic<bool> answered_{false};
  Sink sink_;
};

using InvokeResponderPtr = std::shared_ptr<InvokeResponder>;

}  // namespace vexlo::fw
