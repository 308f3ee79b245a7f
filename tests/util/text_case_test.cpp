#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/text.hpp"
#include "util/text_case.hpp"

#ifndef _WIN32
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#endif

namespace vexlo {
namespace {

struct LowerCase {
  std::string_view input;
  std::string_view lower;
};

// The same expectations hold for every build of the program: search keys must not depend on the OS.
constexpr LowerCase kLowerCases[] = {
    {"", ""},
    {"Hello World 123", "hello world 123"},
    {"ÀÉÎÕÜ Ÿ", "àéîõü ÿ"},
    {"İstanbul", "i\u0307stanbul"},    // one code point lower-cases to two
    {"ẞ Ω Å K", "ß ω å k"},           // capital sharp s, ohm, angstrom and kelvin signs
    {"ǅ ǈ", "ǆ ǉ"},                   // title-case digraphs
    {"ＡＢＣ", "ａｂｃ"},               // full-width letters
    {"\U00010400\U0001E900", "\U00010428\U0001E922"},  // Deseret and Adlam beyond U+FFFF
    {"中文 ABC 😀", "中文 abc 😀"},
    {"ΟΔΟΣ", "οδος"},                 // a sigma ending a word is final
    {"ΟΔΟΣ ΣΑ", "οδος σα"},
    {"Σ", "σ"},                        // alone it ends no word
    {"ΑΣ'Α", "ασ'α"},                  // an apostrophe is skipped when looking on
    {"ΑΣ.", "ας."},
    {"Α\u0301Σ", "α\u0301ς"},          // so is a combining accent looking back
    {"\xC3(A", "\xC3(a"},              // bytes that are not UTF-8 stay as they are
    {"A\xFF\xFE" "B", "a\xFF\xFE" "b"},
    {"\xED\xA0\x80X", "\xED\xA0\x80x"},  // an encoded surrogate is not UTF-8 either
};

TEST(UnicodeLower, MapsTheTableOfInputs) {
  for (const auto& c : kLowerCases) EXPECT_EQ(unicode_lower(c.input), c.lower) << c.input;
}

TEST(UnicodeLower, SingleCodePointsUseTheirOwnMapping) {
  std::string out;
  append_lower_code_point(out, 0x03A3);  // alone: never the final form
  append_lower_code_point(out, 0x0130);
  append_lower_code_point(out, 'Q');
  append_lower_code_point(out, 0x4E2D);
  EXPECT_EQ(out, "σi\u0307q中");
}

TEST(Utf8Decoding, AnInvalidSequenceIsPassedOverWhole) {
  struct Case {
    std::string_view input;
    std::u32string_view decoded;
  };
  constexpr Case kCases[] = {
      {"a\xE4\xB8z", U"a\uFFFDz"},               // a cut three-byte sequence is one
      {"\xF0\x9F\x98", U"\uFFFD"},
      {"\xF0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},  // overlong: no well-formed start after the lead
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate likewise
      {"\xFF\xC2", U"\uFFFD\uFFFD"},
      {"\xEF\xBF\xBD中", U"\uFFFD中"},
  };
  for (const auto& c : kCases) {
    std::u32string decoded;
    for (std::size_t pos = 0; pos < c.input.size();) decoded.push_back(next_code_point_whole(c.input, pos));
    EXPECT_TRUE(decoded == c.decoded) << c.input;
    std::string lossy;
    for (char32_t cp : c.decoded) append_utf8(lossy, cp);
    EXPECT_EQ(utf8_lossy(c.input), lossy) << "the text as read has the same U+FFFD";
  }
}

TEST(Utf8Validation, FindsAFaultWhereverItLiesInAWord) {
  struct Case {
    std::string_view tail;
    bool valid;
  };
  constexpr Case kCases[] = {
      {"\xC3\xA9", true}, {"好x", true}, {"\xF0\x9F\x98\x80", true}, {"\x7F", true},
      {"\xED\x9F\xBF", true}, {"\xE0\xA0\x80", true}, {"\xF4\x8F\xBF\xBF", true}, {"\xF0\x90\x80\x80", true},
      {"\xC3", false},     {"\x80", false}, {"\xED\xA0\x80", false},   {"\xC0\xAF", false}, {"\xF4\x90\x80\x80", false},
      {"\xE0\x9F\xBF", false}, {"\xF0\x8F\xBF\xBF", false}, {"\xE4\xB8", false}, {"\xE4\xB8" "a", false},
      {"\xF5\x80\x80\x80", false}, {"\xFF", false}, {"\xC3\xC3", false},
  };
  // ASCII runs before and after the tail, across the eight-byte steps of the ASCII scan.
  for (std::size_t before = 0; before <= 17; ++before) {
    for (std::size_t after : {0, 1, 9}) {
      for (const auto& c : kCases) {
        const std::string text = std::string(before, 'a') + std::string(c.tail) + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << before << " + " << c.tail << " + " << after;
      }
    }
  }
}

TEST(WhiteSpace, FollowsTheUnicodeProperty) {
  EXPECT_EQ(trim_white_space("\u3000\u00A0 a b\u2029\t"), "a b");
  EXPECT_EQ(split_white_space("a\u200Bb\u2003c\u0085d").size(), 3u);  // U+200B is not white space
}

#ifndef _WIN32
// On Linux the tables must give exactly what ICU gives, for every code point and in context.
std::string icu_lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  std::string out(text.size() * 3 + 16, '\0');
  int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &status);
  ucasemap_close(map);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(UnicodeLower, AgreesWithIcuOnEveryCodePoint) {
  int differing = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string text;
    append_utf8(text, cp);
    // Alone, and between letters (where a capital sigma takes its medial form).
    for (const std::string& input : {text, "A" + text + "B", "A" + text}) {
      if (unicode_lower(input) != icu_lower(input) && ++differing < 10) ADD_FAILURE() << std::hex << static_cast<std::uint32_t>(cp);
    }
    std::string single;
    append_lower_code_point(single, cp);
    if (single != icu_lower(text) && cp != 0x03A3 && ++differing < 10) ADD_FAILURE() << std::hex << static_cast<std::uint32_t>(cp);
  }
  EXPECT_EQ(differing, 0);
}

TEST(UnicodeLower, AgreesWithIcuOnTheTableOfInputs) {
  for (const auto& c : kLowerCases) EXPECT_EQ(unicode_lower(c.input), icu_lower(c.input)) << c.input;
}

TEST(WhiteSpace, AgreesWithIcuOnEveryCodePoint) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    ASSERT_EQ(is_white_space(cp), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(cp)))) << std::hex << static_cast<std::uint32_t>(cp);
  }
}
#endif

}  // namespace
}  // namespace vexlo
