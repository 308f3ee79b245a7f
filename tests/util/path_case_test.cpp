// Letter case in paths, compared as the Windows file system compares names: every letter with case, one
// UTF-16 unit at a time, and Turkish i as Windows' ordinal rule has it (natively by the rule alone, under
// Wine with the system's table too).
#include "util/path_case.hpp"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <unicode/uchar.h>
#include <windows.h>

#include "util/utf16.hpp"
#endif

namespace vexlo {
namespace {

TEST(PathCase, NamesAreOneWhenTheyDifferOnlyInTheCaseOfTheirLetters) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:/Users/Ivan/AppData", "c:/users/IVAN/appdata", true},
      {"C:/Users/Иван/AppData", "C:/Users/иВАН/aPPdATA", true},
      {"Ärger/Öl/Übel/Ænd/Øre/Åse/Ça/Ñu/Œuvre/Ÿ", "äRGER/öL/üBEL/æND/øRE/åSE/çA/ñU/œUVRE/ÿ", true},
      {"Ωmega/Σίσυφος/ΆΈΉ", "ωMEGA/σΊΣΥΦΟΣ/άέή", true},
      {"Σ", "ς", true},  // the final sigma is a small sigma
      {"Łódź/Đak/Ǆ", "łÓDŹ/đAK/ǆ", true},
      {"Ҷ/Ґ/Є/Ї/Ў/Ё", "ҷ/ґ/є/ї/ў/ё", true},
      {"Ա/Ⴀ/Ａ", "ա/ⴀ/ａ", true},  // Armenian, Georgian, full-width
      {"ﬀ", "FF", false},  // no letter becomes two
      {"ß", "SS", false},
      {"i", "I", true},
      {"ı", "I", false},  // the dotless i: Windows' ordinal rule has no capital for it
      {"ı", "i", false},
      {"İ", "i", false},  // the dotted capital I is no small i's capital
      {"İ", "I", false},
      {"ſ", "S", false},  // the long s
      {"张三", "张三", true},
      {"Vexlo", "Vexl0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_case_key(c.a) == path_case_key(c.b), c.same) << c.a << " | " << c.b;
  EXPECT_EQ(path_case_key("C:/Users/иван/appdata"), "C:/USERS/ИВАН/APPDATA");
  EXPECT_EQ(path_case_key(""), "");
}

#ifdef _WIN32
// Whatever the system's ordinal comparison finds equal, regardless of case, has one key: over every unit
// of the basic plane and its upper and lower case.
TEST(PathCase, UnitsTheSystemComparesAsOneHaveOneKey) {
  int differing = 0;
  for (char32_t unit = 1; unit <= 0xFFFF; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    const wchar_t alone = static_cast<wchar_t>(unit);
    for (const UChar32 other : {u_toupper(static_cast<UChar32>(unit)), u_tolower(static_cast<UChar32>(unit))}) {
      if (other > 0xFFFF || other == static_cast<UChar32>(unit)) continue;
      const wchar_t cased = static_cast<wchar_t>(other);
      if (CompareStringOrdinal(&alone, 1, &cased, 1, TRUE) != CSTR_EQUAL) continue;
      const std::string a = utf16_to_utf8(std::u16string(1, static_cast<char16_t>(alone)));
      const std::string b = utf16_to_utf8(std::u16string(1, static_cast<char16_t>(cased)));
      if (path_case_key(a) != path_case_key(b) && ++differing <= 20)
        ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(unit) << " and U+" << static_cast<unsigned>(other);
    }
  }
  EXPECT_EQ(differing, 0);
}
#else
// A Linux name may hold bytes that are no UTF-8: two such names stay two. Beyond the basic plane the
// rule gives no letter case (Windows' table is one of single units).
TEST(PathCase, BytesThatAreNoUtf8AndLettersBeyondTheBasicPlaneStayAsTheyAre) {
  EXPECT_NE(path_case_key("𐐨"), path_case_key("𐐀"));
  EXPECT_EQ(path_case_key("a\xff" "b"), "A\xff" "B");
  EXPECT_NE(path_case_key("a\xfe"), path_case_key("a\xff"));
}
#endif

}  // namespace
}  // namespace vexlo
