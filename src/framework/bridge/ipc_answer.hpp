#pragma once
// The answer of one IPC call as the bridge sends it. A command writing a long answer hands on each full
// piece while it reads on; once the first is there the answer starts out, chunked, and every piece sent
// comes back to the command as the buffer of a later one. The command stays a few pieces ahead of the
// client at most, so a long answer is neither held whole nor written into fresh memory piece by piece.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text_pieces.hpp"

namespace vexlo::fw::bridge {

// Answer pieces kept from one answer for the next: a search typed letter by letter answers again and
// again, and its answer is then written into memory in use already, not into fresh pages the system
// must first clear. Kept zeroed, at most as many as one answer has under way; given back once the
// bridge falls idle.
class SparePieces {
 public:
  static constexpr std::size_t kMaxKept = 6;

  // An empty buffer with room for a whole piece.
  std::string take();
  // Zeroes the piece and keeps it when there is room (and it is a piece's size); it is empty after.
  void give_back(std::string& piece);
  void release();
  std::size_t kept() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> pieces_;
};

class IpcAnswer final : public PieceOutlet {
 public:
  // Pieces handed on that may wait for the client, and how long in all the command waits for room.
  // A client that falls further behind no longer holds the command up (it holds a database
  // connection): the pieces then wait for it in memory, as a whole answer would.
  static constexpr std::size_t kPiecesAhead = 4;
  static constexpr std::chrono::milliseconds kWaitBudget{250};

  // `mutex` guards the answer (and `stopping`); `cv` is told of every change. They outlive the answer,
  // and so does `spare`, where its pieces come from and go back to.
  IpcAnswer(std::mutex& mutex, std::condition_variable& cv, const bool& stopping, SparePieces& spare)
      : mutex_(mutex), cv_(cv), stopping_(stopping), spare_(spare) {}
  ~IpcAnswer() override;

  // ---- The command's side ----
  bool take(std::string& piece) override;
  std::string fresh() override;
  // The end of the answer: the value's rest (all of it when nothing was handed on), or the error.
  void finish(bool ok, TextPieces& rest);

  // ---- The bridge's side; these two with the mutex held ----
  // Whether sending can begin: the answer is complete, or its first piece is there.
  bool ready() const { return done_ || !queued_.empty(); }
  // Decides how the answer goes out: the whole length when the command has ended (an error then
  // drops what it handed on), chunked otherwise. The length, or none when chunked.
  std::optional<std::size_t> settle();

  // Writes the answer (a chunked one with its framing). False when the client cannot take it, or
  // when the command failed after its first pieces went out: the connection must then be cut, so that
  // the client never takes what it got for a whole answer.
  bool write(httplib::DataSink& sink, bool chunked, std::string_view command);
  // Once sent or given up: everything left is zeroed and given back, and later pieces are dropped.
  void release();

 private:
  void give_back_all(std::deque<std::string>& pieces);
  // Waits for the next piece handed on; false at the end of the answer (or when the bridge stops).
  bool next_piece(std::string& piece);

  std::mutex& mutex_;
  std::condition_variable& cv_;
  const bool& stopping_;
  SparePieces& spare_;
  std::deque<std::string> queued_;  // handed on, not yet sent
  TextPieces rest_;
  bool done_ = false;
  bool ok_ = false;
  bool gone_ = false;    // nobody sends any more
  bool ok_head_ = true;  // as settled
  std::chrono::steady_clock::duration waited_{};
};

}  // namespace vexlo::fw::bridge
