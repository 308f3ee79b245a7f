#include <gtest/gtest.h>

#include <string>

#include "util/json_parse.hpp"

namespace vexlo {
namespace {

std::string nested(std::size_t depth, const std::string& inside = "1") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

TEST(JsonParse, NestingIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    bool within;
  } cases[] = {
      {nested(kJsonMaxDepth), true},
      {nested(kJsonMaxDepth + 1), false},
      {"{\"a\":" + nested(kJsonMaxDepth - 1) + "}", true},
      {"{\"a\":" + nested(kJsonMaxDepth) + "}", false},
      // Brackets inside strings are text, also after escaped quotes and backslashes.
      {"[\"" + std::string(500, '[') + "\"]", true},
      {"[\"\\\"" + std::string(500, '{') + "\"]", true},
      {"[\"\\\\\"," + nested(kJsonMaxDepth) + "]", false},
      // Siblings do not add up.
      {"[" + nested(kJsonMaxDepth - 1) + "," + nested(kJsonMaxDepth - 1) + "]", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_depth_within(c.text), c.within) << c.text.substr(0, 40);
    auto parsed = read_json(c.text);
    EXPECT_EQ(parsed.has_value(), c.within);
    if (!c.within) {
      EXPECT_EQ(parsed.error().refusal, JsonRefusal::TooDeep);
    }
  }
}

TEST(JsonParse, RefusalsKeepTheParsersMessage) {
  auto deep = read_json(nested(100'000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "nesting deeper than 128 levels");
  auto broken = read_json("{\"a\": [1,");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().refusal, JsonRefusal::NotJson);
  EXPECT_NE(broken.error().message.find("line 1, column"), std::string::npos) << broken.error().message;
  EXPECT_TRUE(parse_json(nested(100'000)).is_discarded());
  EXPECT_TRUE(parse_json("nope").is_discarded());
  EXPECT_EQ(parse_json(R"({"a":[1,"]"]})"), nlohmann::json::parse(R"({"a":[1,"]"]})"));
}

}  // namespace
}  // namespace vexlo
