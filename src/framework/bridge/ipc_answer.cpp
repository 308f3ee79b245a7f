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

std::string SparePieces::take() {
  {
    std::lock_guard lock(mutex_);
    if (!pieces_.empty()) {
      std::string piece = std::move(pieces_.back());
      pieces_.pop_back();
      return piece;
    }
  }
  std::string piece;
  piece.reserve(TextPieces::kPieceBytes);
  return piece;
}

void SparePieces::give_back(std::string& piece) {
  // Zeroing memory in use costs little beside mapping fresh memory for every piece.
  wipe_text(piece);
  const bool fits = piece.capacity() >= TextPieces::kPieceBytes && piece.capacity() < 2 * TextPieces::kPieceBytes;
  std::unique_lock lock(mutex_);
  if (fits && pieces_.size() < kMaxKept) {
    pieces_.push_back(std::move(piece));
    piece = std::string();
    return;
  }
  lock.unlock();
  std::string().swap(piece);
}

void SparePieces::release() {
  std::vector<std::string> gone;
  std::lock_guard lock(mutex_);
  gone.swap(pieces_);
}

std::size_t SparePieces::kept() const {
  std::lock_guard lock(mutex_);
  return pieces_.size();
}

IpcAnswer::~IpcAnswer() {
  give_back_all(queued_);
  for (std::string& piece : rest_.take_pieces()) spare_.give_back(piece);
}

void IpcAnswer::give_back_all(std::deque<std::string>& pieces) {
  for (std::string& piece : pieces) spare_.give_back(piece);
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
    lock.unlock();
    spare_.give_back(piece);
    return false;
  }
  queued_.push_back(std::move(piece));
  cv_.notify_all();
  return true;
}

std::string IpcAnswer::fresh() { return spare_.take(); }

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
  if (!ok_) give_back_all(queued_);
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

bool IpcAnswer::write(httplib::DataSink& sink, bool chunked, std::string_view command) {
  if (!put(sink, ok_head_ ? kOkHead : kErrorHead, chunked)) return false;
  for (std::string piece; next_piece(piece);) {
    const bool sent = put(sink, piece, chunked);
    spare_.give_back(piece);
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
  std::deque<std::string> queued;
  std::vector<std::string> rest;
  {
    std::lock_guard lock(mutex_);
    gone_ = true;
    queued.swap(queued_);
    rest = rest_.take_pieces();
  }
  cv_.notify_all();
  give_back_all(queued);
  for (std::string& piece : rest) spare_.give_back(piece);
}

}  // namespace vexlo::fw::bridge
