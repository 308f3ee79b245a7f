#include <gtest/gtest.h>

#include <string>

#include "util/json_parse.hpp"
#include "util/secret_json.hpp"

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

// The reader for texts with secrets reads every text as the usual one does and refuses the same ones.
TEST(JsonParse, SecretTextsReadAsAnyOther) {
  const std::string texts[] = {
      R"({"a":[1,-2,3.5e2,true,false,null,"q\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00笔记"],"b":{"c":"","d":{}}})",
      "\"" + std::string(5000, 'x') + "\"",  // a text past every buffer's first sizes
      "[18446744073709551615,-9223372036854775808,0.1]",
      " \t\n{\"k\":1} ",
      // Refused: broken, trailing text, a bad escape, bytes that are not UTF-8, a control character, too deep.
      "{\"a\":", "nope", "[1,]", "{} x", R"("\x")", "\"\xff\"", "\"\x01\"", nested(kJsonMaxDepth + 1),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    auto plain = read_json(text);
    auto secret = read_secret_json(text);
    ASSERT_EQ(secret.has_value(), plain.has_value());
    if (plain) {
      EXPECT_EQ(nlohmann::json(*secret), *plain);
    } else {
      EXPECT_EQ(secret.error(), plain.error().refusal);
    }
  }
  // The parser's callback sees the same events.
  std::vector<std::string> keys;
  auto note = [&](int, SecretJson::parse_event_t event, SecretJson& v) {
    if (event == SecretJson::parse_event_t::key) keys.emplace_back(v.get_ref<const SecretString&>());
    return true;
  };
  auto read = read_secret_json(R"({"a":{"b":1,"b":2},"c":[3]})", note);
  ASSERT_TRUE(read);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "b", "c"}));
  EXPECT_EQ(nlohmann::json(*read), nlohmann::json::parse(R"({"a":{"b":2},"c":[3]})"));
}

}  // namespace
}  // namespace vexlo
