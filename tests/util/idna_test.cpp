#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/idna.hpp"
#include "util/url.hpp"

namespace vexlo {
namespace {

// The same table passes on Linux and as a Windows program: hosts of links come out alike on both.
TEST(Idna, DomainToAsciiAlikeOnEveryPlatform) {
  struct Case {
    const char* domain;
    std::optional<std::string> ascii;
  } cases[] = {
      {"Example.COM", "example.com"},
      {"例子.测试", "xn--fsqu00a.xn--0zwm56d"},
      {"Bücher.de", "xn--bcher-kva.de"},
      {"xn--bcher-kva.de", "xn--bcher-kva.de"},
      {"fa\u00DF.de", "xn--fa-hia.de"},               // nontransitional: ß stays
      {"e\u0301.com", "xn--9ca.com"},                 // normalised first
      {"\uFF25xample\u3002com", "example.com"},       // fullwidth letter and ideographic full stop
      {"ab--c.-a-.a_b.com", "ab--c.-a-.a_b.com"},     // ASCII labels only lower-cased
      {"a..b.", "a..b."},
      {"пример.рф", "xn--e1afmkfd.xn--p1ai"},
      {"\u05D0" "1.com", "xn--1-zhc.com"},
      // Symbols and emoji, which the URL Standard keeps (IDNA2008 alone would refuse them).
      {"\u2603.com", "xn--n3h.com"},
      {"\U0001F4A9.la", "xn--ls8h.la"},
      {"XN--N3H.com", "xn--n3h.com"},
      {"I\u2665NY.example", "xn--iny-zx5a.example"},
      {"\u2260", "xn--1ch"},                          // kept without the STD3 rules ("=" and a mark)
      // No hyphen checks and no DNS lengths: only the label's own validity counts.
      {"a\u2020--", "xn--a---kp0a"},
      {"-\u2020.x-.xn--zca", "xn----xhn.x-.xn--zca"},
      {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
       "xn--x01234567890123456789012345678901234567890123456789012345678901-6963b"},
      // Joiners stay where their context allows them (nontransitional).
      {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", "xn--10cl1a0b660p"},
      {"\u0646\u0627\u0645\u0647\u200C\u0627\u06CC", "xn--mgba3gch31f060k"},
      {"a\u00ADb", "ab"},                             // ignored code point
      // Not valid host names.
      {"xn--a.com", std::nullopt},                   // bad Punycode
      {"xn--te\u0161la", std::nullopt},
      {"xn--ls8h=", std::nullopt},
      {"xn--zn7c.com", std::nullopt},                 // decodes to U+FFFD
      {"\uFFFD.com", std::nullopt},
      {"xn--xn---epa", std::nullopt},                 // decodes to a label that starts with "xn--"
      {"xn--1ug.example", std::nullopt},              // decodes to a lone joiner
      {"1\u05D0.com", std::nullopt},                 // Bidi rule
      {"a\u200Db.com", std::nullopt},                 // a joiner out of its context
      {"\u0301a.com", std::nullopt},                  // starts with a combining mark
      {"\u00AD", std::nullopt},                       // mapped away: nothing is left
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(domain_to_ascii(c.domain), c.ascii) << c.domain;
}

TEST(Idna, LinkTextsAlikeOnEveryPlatform) {
  struct Case {
    const char* input;
    const char* href;
  } cases[] = {
      {"https://B\u00FCcher.example/\u00C4?q=\u00E9#\u00DF", "https://xn--bcher-kva.example/%C3%84?q=%C3%A9#%C3%9F"},
      {"HTTP://\u4F8B\u5B50\u3002\u6D4B\u8BD5:8080/a", "http://xn--fsqu00a.xn--0zwm56d:8080/a"},
      {"https://%E4%BE%8B.com/", "https://xn--fsq.com/"},
      {"http://\u2603.com/", "http://xn--n3h.com/"},
      {"http://\U0001F4A9.la/", "http://xn--ls8h.la/"},
      {"http://xn--n3h.com/", "http://xn--n3h.com/"},
      {"http://fa\u00DF.ExAmPlE/", "http://xn--fa-hia.example/"},
      {"http://example%2Ecom/", "http://example.com/"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

}  // namespace
}  // namespace vexlo
