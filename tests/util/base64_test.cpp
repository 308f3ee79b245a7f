/*
 * Checks that empty input passes through the base64 codec in both directions and that the decoder
 * refuses anything but exact, padded text.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/base64.hpp"

namespace vexlo {

TEST(Base64, EmptyInputsRoundTripWithoutTouchingABuffer) {
  EXPECT_EQ(base64_encode(std::string_view{}), "");
  EXPECT_EQ(base64_encode(std::span<const std::uint8_t>{}), "");
  auto decoded = base64_decode(std::string_view{});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->empty());
}

TEST(Base64, DecodesStrictPaddedTextOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // The unpadded "aGk" and the trailing newline show that nothing is repaired or trimmed; "===="
  // is padding without data.
  const Case cases[] = {
      {"aGk=", "hi"},     {"aGVsbG8=", "hello"}, {"aGk", std::nullopt},
      {"aGk=\n", std::nullopt}, {"a*k=", std::nullopt}, {"====", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = base64_decode(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.want) << c.text;
    }
  }
}

}  // namespace vexlo
