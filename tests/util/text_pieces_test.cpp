#include "util/text_pieces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlo {
namespace {

constexpr std::size_t kPiece = TextPieces::kPieceBytes;

std::string sample(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

TEST(TextPieces, GrowsInPiecesThatAreNeverMoved) {
  TextPieces text = "[";
  const std::string first = sample(kPiece + 3), second = sample(2 * kPiece + 10);
  text.append(first);
  ASSERT_EQ(text.pieces().size(), 2u);
  const char* second_piece = text.pieces()[1].data();
  text.append(second);
  text.push_back(']');
  const std::string whole = "[" + first + second + "]";
  EXPECT_EQ(text.size(), whole.size());
  EXPECT_TRUE(text == whole);
  ASSERT_EQ(text.pieces().size(), 4u);
  EXPECT_EQ(text.pieces()[1].data(), second_piece);
  for (std::size_t i = 0; i + 1 < text.pieces().size(); ++i) EXPECT_EQ(text.pieces()[i].size(), kPiece) << i;
  EXPECT_EQ(text.join_wiping(), whole);
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(text.pieces().empty());
}

TEST(TextPieces, CutsBackAcrossPieces) {
  struct Case {
    std::size_t keep;
    std::size_t pieces;
  } cases[] = {{2 * kPiece + 7, 3}, {2 * kPiece, 2}, {kPiece + 1, 2}, {1, 1}, {0, 0}};
  const std::string whole = sample(3 * kPiece);
  for (const auto& c : cases) {
    TextPieces text;
    text.append(whole);
    text.resize(c.keep);
    EXPECT_EQ(text.size(), c.keep);
    EXPECT_EQ(text.pieces().size(), c.pieces) << c.keep;
    EXPECT_TRUE(text == whole.substr(0, c.keep)) << c.keep;
    text.append("tail");  // goes on where the cut left off
    EXPECT_TRUE(text == whole.substr(0, c.keep) + "tail") << c.keep;
  }
}

TEST(TextPieces, ATextTakenWholeIsOnePieceAndSentPiecesAreGivenBack) {
  std::string long_text = sample(3 * kPiece);
  const char* buffer = long_text.data();
  TextPieces text(std::move(long_text));
  ASSERT_EQ(text.pieces().size(), 1u);
  EXPECT_EQ(text.pieces()[0].data(), buffer);  // taken over, not copied
  text.append("x");
  ASSERT_EQ(text.pieces().size(), 2u);
  text.wipe_before(1);
  EXPECT_EQ(text.pieces()[0].capacity() < kPiece, true);
  EXPECT_EQ(text.pieces()[1], "x");
  EXPECT_EQ(text.size(), 3 * kPiece + 1);
  text.wipe();
  EXPECT_TRUE(text.empty());
}

// Keeps what it is sent, and gives back the buffers it was sent for the next pieces.
class RecordingOutlet final : public PieceOutlet {
 public:
  std::string received;
  std::vector<const char*> sent_buffers, fresh_buffers;
  bool reading = true;
  bool take(std::string& piece) override {
    if (!reading) return false;
    received += piece;
    sent_buffers.push_back(piece.data());
    spare_.push_back(std::move(piece));
    return true;
  }
  std::string fresh() override {
    std::string piece;
    if (!spare_.empty()) {
      piece = std::move(spare_.back());
      spare_.pop_back();
      piece.clear();
    }
    piece.reserve(TextPieces::kPieceBytes);
    fresh_buffers.push_back(piece.data());
    return piece;
  }

 private:
  std::vector<std::string> spare_;
};

TEST(TextPieces, SendsFullPiecesOnAndWritesOnIntoTheBuffersItGetsBack) {
  RecordingOutlet outlet;
  TextPieces text;
  text.send_full_pieces_to(&outlet);
  const std::string whole = sample(3 * kPiece + 10);
  text.append(std::string_view(whole).substr(0, kPiece));
  EXPECT_FALSE(text.sent_on());  // a full piece goes only once the next one is begun
  EXPECT_TRUE(text.pieces().size() == 1 && text.pieces()[0].data() == outlet.fresh_buffers[0]);
  text.append(std::string_view(whole).substr(kPiece));
  EXPECT_TRUE(text.sent_on());
  EXPECT_EQ(text.size(), whole.size());
  EXPECT_EQ(outlet.received, whole.substr(0, 3 * kPiece));
  ASSERT_EQ(text.pieces().size(), 1u);
  EXPECT_EQ(text.pieces()[0], whole.substr(3 * kPiece));
  EXPECT_EQ(outlet.fresh_buffers[1], outlet.sent_buffers[0]);  // written again, not newly mapped
  // What went out cannot be cut back; what is still here can.
  text.resize(1);
  EXPECT_EQ(text.size(), 3 * kPiece);
  EXPECT_TRUE(text.pieces().empty());
  text.append("]");
  EXPECT_EQ(text.pieces().back(), "]");
}

TEST(TextPieces, GoesOnWritingWhenNobodyReadsAnyMore) {
  RecordingOutlet outlet;
  outlet.reading = false;
  TextPieces text;
  text.send_full_pieces_to(&outlet);
  text.append(sample(3 * kPiece + 1));
  EXPECT_EQ(text.size(), 3 * kPiece + 1);
  EXPECT_EQ(text.pieces().size(), 1u);  // the dropped pieces are not kept
  EXPECT_TRUE(outlet.received.empty());
}

}  // namespace
}  // namespace vexlo
