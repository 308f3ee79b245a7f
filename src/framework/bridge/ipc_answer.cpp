#include "framework/bridge/ipc_answer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.hpp"
#include "util/wipe.hpp"

namespace vexlo::fw::bridge {
namespace {

constexpr std::string_view kOkHead = R"({"ok":true,"value":)";
constexpr std::string_view kErrorHead = R"({"ok":false,"error":)";
// Writes go out in slices that each have the write time-out of their own: a large answer to a client
// that keeps reading is not cut off.
constexpr std::size_t kSlice = std::size_t{1} << 20;

bool put(httplib::DataSink& sink, std::string_view text, bool chunked) {
  if (text.empty()) return true;
  if (chunked) {
    const std::string size = fmt::format("{:x}\r\n", text.size());
    if (!sink.write(size.data(), size.size())) return false;
  }
  for (std::size_t at = 0; at < text.size(); at += kSlice) {
    if (!sink.write(text.data() + at, std::min(kSlice, text.size() - at))) return false;
  }
  return !chunked || sink.write("\r\n", 2);
}

}  // namespace

IpcAnswer::~IpcAnswer() {
  wipe_all(queued_);
  wipe_all(spare_);
  rest_.wipe();
}

void IpcAnswer::wipe_all(std::deque<std::string>& pieces) {
  for (std::string& piece : pieces) wipe_text(piece);
  pieces.clear();
}

bool IpcAnswer::take(std::string& piece) {
  std::unique_lock lock(mutex_);
  while (!gone_ && queued_.size() >= kPiecesAhead && waited_ < kWaitBudget) {
    const auto start = std::chrono::steady_clock::now();
    cv_.wait_for(lock, kWaitBudget - waited_);
    waited_ += std::chrono::steady_clock::now() - start;
  }
  if (gone_) {
    wipe_text(piece);
    return false;
  }
  queued_.push_back(std::move(piece));
  cv_.notify_all();
  return true;
}

std::string IpcAnswer::fresh() {
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      std::string piece = std::move(spare_.front());
      spare_.pop_front();
      return piece;
    }
  }
  std::string piece;
  piece.reserve(TextPieces::kPieceBytes);
  return piece;
}

void IpcAnswer::finish(bool ok, TextPieces& rest) {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    ok_ = ok;
    rest_ = std::move(rest);
  }
  cv_.notify_all();
}

std::optional<std::size_t> IpcAnswer::settle() {
  // An answer that goes out before it is complete says it succeeds; a later failure cuts it off.
  ok_head_ = !done_ || ok_;
  if (!done_) return std::nullopt;
  // A failure that nothing was sent of yet is told as the error it is.
  if (!ok_) wipe_all(queued_);
  std::size_t length = (ok_ ? kOkHead : kErrorHead).size() + rest_.held_size() + 1;
  for (const std::string& piece : queued_) length += piece.size();
  return length;
}

bool IpcAnswer::next_piece(std::string& piece) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return !queued_.empty() || done_ || stopping_; });
  if (queued_.empty()) return false;
  piece = std::move(queued_.front());
  queued_.pop_front();
  cv_.notify_all();  // the command may wait for room
  return true;
}

void IpcAnswer::give_back(std::string& piece) {
  // Zeroed here (it may be read again only by this answer's command, but its memory may go back to
  // the heap); zeroing memory in use costs little beside mapping fresh memory for every piece.
  wipe_text(piece);
  std::lock_guard lock(mutex_);
  if (!gone_ && spare_.size() < kPiecesAhead + 2) {
    piece.reserve(TextPieces::kPieceBytes);
    spare_.push_back(std::move(piece));
  }
  std::string().swap(piece);
}

bool IpcAnswer::write(httplib::DataSink& sink, bool chunked, std::string_view command) {
  if (!put(sink, ok_head_ ? kOkHead : kErrorHead, chunked)) return false;
  for (std::string piece; next_piece(piece);) {
    const bool sent = put(sink, piece, chunked);
    give_back(piece);
    if (!sent) return false;
  }
  {
    std::lock_guard lock(mutex_);
    if (!done_) return false;  // the bridge stops
    if (!ok_ && ok_head_) {
      // An answer already under way: its head said it would succeed.
      write_log(LogLevel::Warn, fmt::format("bridge: 命令 {} 在回答发送途中失败，连接已断开", command));
      return false;
    }
  }
  // The command has ended: nobody else touches the rest now. It is wiped once all of it is out (in
  // release()), not piece by piece in between: the answer's end does not wait for the zeroing.
  for (const std::string& piece : rest_.pieces()) {
    if (!put(sink, piece, chunked)) return false;
  }
  if (!put(sink, "}", chunked)) return false;
  if (chunked) {
    if (!sink.write("0\r\n\r\n", 5)) return false;
    sink.done();
  }
  return true;
}

void IpcAnswer::release() {
  {
    std::lock_guard lock(mutex_);
    gone_ = true;
    wipe_all(queued_);
    wipe_all(spare_);
    rest_.wipe();
  }
  cv_.notify_all();
}

}  // namespace vexlo::fw::bridge
