#pragma once
// A long text kept as a list of pieces of bounded size. It grows without moving what it already holds
// (no buffer is copied into a twice larger one), and it can be sent and given back piece by piece.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

class TextPieces {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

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
  // Cuts the text back to its first `size` bytes (at most the current size).
  void resize(std::size_t size);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<std::string>& pieces() const { return pieces_; }

  // The pieces as one text; the pieces are zeroed and given back as they are copied.
  std::string join_wiping();
  // Zeroes every piece and gives it back; the text is empty afterwards.
  void wipe();
  // Zeroes and gives back the pieces before `index` (those already sent). They stay in the list, empty,
  // so the indexes of the others do not change; size() still counts them.
  void wipe_before(std::size_t index);

  bool operator==(std::string_view text) const;

 private:
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
};

}  // namespace vexlo
