#include <gtest/gtest.h>

#include <string>

#include "util/code_page.hpp"

namespace vexlo {
namespace {

// The same table passes on Linux (ICU) and as a Windows program (the system's tables).
TEST(CodePageText, DecodesAlikeOnEveryPlatform) {
  struct Case {
    int code_page;
    std::string bytes;
    std::string want;
  } cases[] = {
      {1252, "\x93Hi\x94 \x80 \x96", "\u201CHi\u201D \u20AC \u2013"},
      {1250, "\x8A\xE8\xF9", "Ščů"},
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {1253, "\xC1\xE8\xDE\xED\xE1", "Αθήνα"},
      {1254, "\xD0\xFC\xFE", "Ğüş"},
      {1255, "\xF9\xEC\xE5\xED", "שלום"},
      {1256, "\xD3\xE1\xC7\xE3", "سلام"},
      {1257, "\xC0\xFE\xF8", "Ąžų"},
      {1258, "\x56\x69\xEA\xF2\x74", "Vi\u00EA\u0323t"},
      {874, "\xCA\xC7\xD1\xCA\xB4\xD5", "สวัสดี"},
      {932, "\x83\x65\x83\x58\x83\x67\x93\xFA\x96\x7B", "テスト日本"},
      {936, "\xCB\xCE\xCC\xE5", "宋体"},
      {949, "\xC7\xD1\xB1\xDB", "한글"},
      {950, "\xA4\xA4\xA4\xE5", "中文"},
      {10000, "\x80\x8E", "Äé"},
      {437, "\x80\x9B\xE1", "Ç¢ß"},
      {65001, "\xE2\x82\xAC\xE2\x82", "€\uFFFD"},
      {99999, "\x80", "€"},  // unknown: Windows-1252
      // Bytes the page does not define.
      {1252, "a\x81z\x1A", "a\uFFFDz\uFFFD"},
      {932, "\x83\x65\x83", "テ\uFFFD"},  // the run ends after a lead byte
      {932, "\x83\x20", "\uFFFD "},
      {932, "\x85\x40", "\uFFFD"},
      {936, "\xCB\xCE\x80\xFF", "宋€\uFFFD"},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    append_code_page_text(out, c.code_page, c.bytes);
    EXPECT_EQ(out, "<" + c.want) << c.code_page;
  }
}

// Johab (Korean, 1361): ICU has no converter for it, so Linux reads it as Windows-1252.
TEST(CodePageText, JohabOnlyOnWindows) {
  std::string out;
  append_code_page_text(out, 1361, "\xD0\x65\x8B\x69");
#ifdef _WIN32
  EXPECT_EQ(out, "한글");
#else
  EXPECT_EQ(out, "Ðe‹i");
#endif
}

}  // namespace
}  // namespace vexlo
