#pragma once
// A long text kept as a list of pieces of bounded size. It grows without moving what it already holds
// (no buffer is copied into a twice larger one), and it can be sent and given back piece by piece.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

// Where a text being written can send its full pieces before it is complete (an answer that goes out
// while its later rows are still being read), and where it gets the buffers for new ones.
class PieceOutlet {
 public:
  virtual ~PieceOutlet() = default;
  // Takes a full piece. False once nobody reads the text any more (the piece is dropped then).
  virtual bool take(std::string& piece) = 0;
  // An empty buffer for the next piece, with room for a whole one (one given back after sending when
  // there is such).
  virtual std::string fresh() = 0;
};

class TextPieces {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 18;

  TextPieces() = default;
  // The whole text as one piece, taken over rather than copied.
  TextPieces(std::string whole);  // NOLINT(google-explicit-constructor): a plain text is a text of one piece
  TextPieces(const char* whole) : TextPieces(std::string(whole)) {}  // NOLINT(google-explicit-constructor)

  void append(std::string_view text);
  void push_back(char c);
  TextPieces& operator+=(std::string_view text) {
    append(text);
    return *this;
  }
  // From now on every piece that is full when the next one is begun goes to `outlet` (which must
  // outlive the text), and new pieces are the outlet's buffers. Pieces sent on no longer count in
  // pieces(), but in size().
  void send_full_pieces_to(PieceOutlet* outlet) { outlet_ = outlet; }
  // True once a piece went to the outlet: what it took can no longer be cut back.
  bool sent_on() const { return sent_bytes_ > 0; }
  // Cuts the text back to its first `size` bytes (at most the current size, and not into what was
  // sent on).
  void resize(std::size_t size);

  std::size_t size() const { return size_; }
  // What is still here, not sent on.
  std::size_t held_size() const { return size_ - sent_bytes_; }
  bool empty() const { return size_ == 0; }
  const std::vector<std::string>& pieces() const { return pieces_; }

  // The pieces as one text; the pieces are zeroed and given back as they are copied.
  std::string join_wiping();
  // Zeroes every piece and gives it back; the text is empty afterwards.
  void wipe();
  // The pieces still here, taken out as they are (to be zeroed by the taker); the text is empty afterwards.
  std::vector<std::string> take_pieces();
  // Zeroes and gives back the pieces before `index` (those already sent). They stay in the list, empty,
  // so the indexes of the others do not change; size() still counts them.
  void wipe_before(std::size_t index);

  bool operator==(std::string_view text) const;

 private:
  void begin_piece();

  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
  PieceOutlet* outlet_ = nullptr;
  std::size_t sent_bytes_ = 0;
};

}  // namespace vexlo
