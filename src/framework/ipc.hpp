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

// One-shot answer of an IPC call; may be used from any thread, later answers are ignored. The sink
// receives the value as compact JSON text, so callers that must keep a record's member order can hand
// over text they wrote themselves.
class InvokeResponder {
 public:
  using Sink = std::function<void(bool ok, const std::string& json_text)>;
  explicit InvokeResponder(Sink sink) : sink_(std::move(sink)) {}
  ~InvokeResponder();
  void resolve(const Json& value) { answer(true, dump(value)); }
  void reject(const Json& error) { answer(false, dump(error)); }
  // `json_text` must be one valid JSON value.
  void resolve_json_text(std::string json_text) { answer(true, json_text); }
  bool answered() const { return answered_.load(); }

  // Compact, with invalid UTF-8 replaced rather than failing.
  static std::string dump(const Json& value);

 private:
  void answer(bool ok, const std::string& json_text);
  std::atomic<bool> answered_{false};
  Sink sink_;
};

using InvokeResponderPtr = std::shared_ptr<InvokeResponder>;

}  // namespace vexlo::fw
