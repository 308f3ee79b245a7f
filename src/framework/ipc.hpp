#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/text_pieces.hpp"

namespace vexlo::fw {

using Json = nlohmann::json;

// A member key given more than once inside the object under one argument key: {argument, member}.
using RepeatedMember = std::pair<std::string, std::string>;

// One IPC call from a page. `payload` is empty when the page sent raw bytes instead of JSON.
struct InvokeRequest {
  std::string command;
  std::optional<Json> payload;
  std::string window_label;  // the calling window
  // What the JSON value alone cannot tell: the payload keeps only the last of repeated members.
  std::vector<RepeatedMember> repeated_members;
  std::string page_id;  // the calling page's name for itself (PageChannel::page_id), if it gave one
};

struct ParsedPayload {
  std::optional<Json> payload;  // empty when the text is not JSON (a raw-bytes call)
  std::vector<RepeatedMember> repeated_members;  // in the order met, each pair once
};

// Parses a call's body text, noting repeated member keys of the objects directly under the top-level
// object (the argument records). The text of a command that carries secrets is read so that none of
// the reader's own buffers keeps a copy (util/secret_json.hpp); the payload is the caller's to wipe.
ParsedPayload parse_invoke_payload(std::string_view text, bool carries_secrets = false);

// One-shot answer of an IPC call; may be used from any thread, later answers are ignored. The sink
// receives the value as compact JSON text, so callers that must keep a record's member order can hand
// over text they wrote themselves.
class InvokeResponder {
 public:
  // The sink may take the text (move from it): nobody reads it after the sink.
  using Sink = std::function<void(bool ok, std::string& json_text)>;
  // A sink that can send a text in pieces: a long answer then reaches it without being joined.
  using PiecesSink = std::function<void(bool ok, TextPieces& json_text)>;
  explicit InvokeResponder(Sink sink) : sink_(std::move(sink)) {}
  // With an outlet, a body writing a long answer may send its full pieces there before it ends; the
  // sink then gets what is left. A failure after that cannot be told as an answer any more: the
  // sink's owner must make sure the reader never takes what it got for a whole answer.
  explicit InvokeResponder(PiecesSink sink, std::shared_ptr<PieceOutlet> outlet = nullptr)
      : pieces_sink_(std::move(sink)), outlet_(std::move(outlet)) {}
  ~InvokeResponder();
  void resolve(const Json& value) { answer(true, dump(value)); }
  void reject(const Json& error) { answer(false, dump(error)); }
  // `json_text` must be one valid JSON value.
  void resolve_json_text(TextPieces json_text) { answer(true, std::move(json_text)); }
  bool answered() const { return answered_.load(); }
  PieceOutlet* outlet() const { return outlet_.get(); }

  // Compact, with invalid UTF-8 replaced rather than failing.
  static std::string dump(const Json& value);

 private:
  void answer(bool ok, TextPieces json_text);
  std::atomic<bool> answered_{false};
  Sink sink_;
  PiecesSink pieces_sink_;
  std::shared_ptr<PieceOutlet> outlet_;
};

using InvokeResponderPtr = std::shared_ptr<InvokeResponder>;

}  // namespace vexlo::fw
