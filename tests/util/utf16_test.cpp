#include <gtest/gtest.h>

#include <string>

#include "util/utf16.hpp"

namespace vexlo {
namespace {

TEST(Utf16, ToUtf8IsWrittenIntoOneBufferOfItsSize) {
  struct Case {
    std::u16string units;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"plain ascii, longer than a short string", "plain ascii, longer than a short string"},
      {u"é and 笔记 and 😀 mixed with ascii text", "é and 笔记 and 😀 mixed with ascii text"},
      {std::u16string(40, u'笔'), [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "笔";
         return s;
       }()},
      // Unpaired surrogates, alone and at the end, become U+FFFD.
      {std::u16string(u"a\xD800" "b\xDC00" "c\xD83D"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(utf8_length(c.units), c.utf8.size());
    const std::string out = utf16_to_utf8(c.units);
    EXPECT_EQ(out, c.utf8);
    if (out.size() > 15) {
      EXPECT_EQ(out.capacity(), out.size()) << "grown on the way";
    }
  }
}

}  // namespace
}  // namespace vexlo
