#include <gtest/gtest.h>

#include <string>

#include "util/text_pieces.hpp"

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

}  // namespace
}  // namespace vexlo
