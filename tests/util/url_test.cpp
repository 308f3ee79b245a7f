#include <gtest/gtest.h>

#include "util/url.hpp"

namespace vexlo {
namespace {

struct UrlCase {
  const char* input;
  const char* href;  // nullptr: the input is not a valid URL
};

TEST(UrlParse, SerialisesInNormalForm) {
  const UrlCase cases[] = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"  \thttps://exa\nmple.com/\r\n ", "https://example.com/"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"http://example.com:0080", "http://example.com/"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"https://example.com:", "https://example.com/"},
      {"https://example.com?q", "https://example.com/?q"},
      {"https:example.com", "https://example.com/"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https:////example.com/", "https://example.com/"},
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"https://example.com/a/%2E%2e/b/.", "https://example.com/b/"},
      {"https://example.com/..", "https://example.com/"},
      {"https://example.com/a b/\xC3\x84?q=1 2&x='y'#f g", "https://example.com/a%20b/%C3%84?q=1%202&x=%27y%27#f%20g"},
      {"https://example.com/%7e{x}", "https://example.com/%7e%7Bx%7D"},
      {"https://us er:p@ss@Example.com/", "https://us%20er:p%40ss@example.com/"},
      {"https://ex%41mple.com", "https://example.com/"},
      {"https://\xE4\xBE\x8B\xE5\xAD\x90.\xE6\xB5\x8B\xE8\xAF\x95/", "https://xn--fsqu00a.xn--0zwm56d/"},
      {"https://\xEF\xBC\xA5xample.com", "https://example.com/"},  // fullwidth E is mapped
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://999999999", "http://59.154.201.255/"},
      {"http://017.0.0.1.", "http://15.0.0.1/"},
      {"http://[::FFFF:192.168.0.1]:80/", "http://[::ffff:c0a8:1]/"},
      {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/"},
      {"https://a..b/", "https://a..b/"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"foo://Host/p?q#f", "foo://Host/p?q#f"},
      {"foo:/a/../b", "foo:/b"},
      {"file:///C:/x/../..", "file:///C:/"},
      {"file://localhost/etc", "file:///etc"},
      {"file:C|/x", "file:///C:/x"},
      // Not URLs.
      {"example.com", nullptr},
      {"//example.com", nullptr},
      {"", nullptr},
      {"1http://a", nullptr},
      {"https://", nullptr},
      {"https://user@/x", nullptr},
      {"https://:80", nullptr},
      {"https://exa mple.com", nullptr},
      {"https://a<b.com", nullptr},
      {"https://a%25b.com", nullptr},
      {"https://a:b", nullptr},
      {"https://a:65536", nullptr},
      {"http://1.2.3.256", nullptr},
      {"http://1.2.3.4.5", nullptr},
      {"http://0x100000000", nullptr},
      {"http://[1::2::3]", nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]", nullptr},
      {"http://[::1", nullptr},
      {"http://xn--a.com", nullptr},
      {"foo://a b/", nullptr},
      {"file://a b/", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.has_value()) << "'" << c.input << "' gave " << url->href();
    } else {
      ASSERT_TRUE(url.has_value()) << "'" << c.input << "'";
      EXPECT_EQ(url->href(), c.href) << "'" << c.input << "'";
    }
  }
}

TEST(UrlParse, ComponentsOfSchemesWithAndWithoutHost) {
  auto web = parse_url("HTTP://User:Pw@Example.COM:81/a?b#c");
  ASSERT_TRUE(web);
  EXPECT_EQ(web->scheme, "http");
  EXPECT_TRUE(web->special());
  EXPECT_EQ(web->username, "User");
  EXPECT_EQ(web->password, "Pw");
  EXPECT_EQ(web->host, "example.com");
  EXPECT_EQ(web->port, 81);
  EXPECT_EQ(web->query, "b");
  EXPECT_EQ(web->fragment, "c");

  auto mail = parse_url("MAILTO:x@y.z");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->scheme, "mailto");
  EXPECT_FALSE(mail->host.has_value());
  EXPECT_TRUE(mail->opaque_path);

  auto file = parse_url("file:///C:/Windows");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host, "");
}

}  // namespace
}  // namespace vexlo
