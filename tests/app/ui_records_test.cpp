/*
 * Compares the JSON text made from records and plain values with exact expected strings or with
 * the JSON library's own output. Single records go through serializers that append to a caller's
 * string and report success, while lists and free-form values are first turned into a JSON value
 * and then written compactly. Member order counts in these comparisons, so reordering a record's
 * members fails here even though the JSON would mean the same. The escaping tests cover control
 * bytes, multibyte text, invalid UTF-8 and text long enough to pass through the scan's wide steps.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/ui_records.hpp"

namespace vexlo {
namespace {

// Leaves the optional members and both marks at their defaults, which the first expected text
// shows as null and 0.
HistoryRecord sample_history() {
  HistoryRecord r;
  r.id = 12;
  r.content = "hello";
  r.content_type = "text";
  r.created_at = 1'700'000'000'123;
  return r;
}

TEST(UiRecords, HistoryRecordHasTenMembersInOrderWithNulls) {
  std::string out;
  ASSERT_TRUE(serialize_history_record(sample_history(), out));
  EXPECT_EQ(out,
            R"({"id":12,"content":"hello","content_type":"text","preview":null,"source_app":null,)"
            R"("created_at":1700000000123,"is_pinned":0,"is_favorite":0,"thumb":null,"favorite_group_id":null})");

  HistoryRecord full = sample_history();
  full.id = -7;  // a snippet preview's synthetic record
  full.preview = "p";
  full.source_app = "Code.exe";
  full.is_pinned = 1;
  full.is_favorite = 1;
  full.thumb = "data:image/png;base64,AA==";
  full.favorite_group_id = 3;
  // The serializer appends, so the first record's text has to go before the string is used again.
  out.clear();
  ASSERT_TRUE(serialize_history_record(full, out));
  EXPECT_EQ(out,
            R"({"id":-7,"content":"hello","content_type":"text","preview":"p","source_app":"Code.exe",)"
            R"("created_at":1700000000123,"is_pinned":1,"is_favorite":1,"thumb":"data:image/png;base64,AA==",)"
            R"("favorite_group_id":3})");
}

TEST(UiRecords, ListsAndOtherRecords) {
  EXPECT_EQ(to_compact_json(OrderedJson(std::vector<HistoryRecord>{})), "[]");
  std::vector<FavoriteGroupRecord> groups{{1, "工作", 4}, {2, "b", 0}};
  EXPECT_EQ(to_compact_json(OrderedJson(groups)), R"([{"id":1,"name":"工作","count":4},{"id":2,"name":"b","count":0}])");

  PasswordEntrySummary summary{5, "mail", "", "https://example.org/a", 100, 200, 0};
  // Starting from an open bracket shows that the serializer adds to what is there: the expected
  // text keeps the bracket and nothing closes it.
  std::string out = "[";
  ASSERT_TRUE(serialize_password_summary(summary, out));
  EXPECT_EQ(out, R"([{"id":5,"title":"mail","category":"","website":"https://example.org/a",)"
                 R"("createdAt":100,"updatedAt":200,"lastUsedAt":0})");

  out.clear();
  ASSERT_TRUE(serialize_favorite_group(FavoriteGroupRecord{9, "x", 1}, out));
  EXPECT_EQ(out, R"({"id":9,"name":"x","count":1})");
}

TEST(UiRecords, StringEscaping) {
  struct Case {
    std::string text;
    std::string written;
  };
  // Control bytes with a short form use it, and the others become a four-digit lower-case hex
  // escape. The explicit length 3 is needed because that text starts with a NUL, where a plain
  // literal would end.
  const Case cases[] = {
      {"a\tb\nc\"d工作", R"("a\tb\nc\"d工作")"},
      {"\\", R"("\\")"},
      {"\b\f\r", R"("\b\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"😀é", "\"😀é\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},  // invalid UTF-8 becomes U+FFFD instead of failing
  };
  for (const auto& c : cases) {
    HistoryRecord r = sample_history();
    r.content = c.text;
    std::string out;
    ASSERT_TRUE(serialize_history_record(r, out));
    // Content is the second member, so comparing up to the comma after it checks the whole escaped
    // string and ignores the rest of the record.
    std::string expected_prefix = R"({"id":12,"content":)" + c.written + ",";
    EXPECT_EQ(out.substr(0, expected_prefix.size()), expected_prefix) << c.written;
  }
}

TEST(UiRecords, ValidTextIsEscapedAtEveryPlaceOfItsSteps) {
  // Each byte that is escaped, alone and in pairs, at every place of the scan's sixteen- and eight-byte
  // steps, after ASCII and after Chinese text, and bytes that must not be escaped (DEL, multibyte, 0x20).
  std::vector<std::string> specials = {"\"", "\\", "\"\"", "\n\\", " \x7f", "\xe4\xb8\xad"};
  // Building from a count and a character keeps the NUL as a one-byte string.
  for (char c = 0; c < 0x20; ++c) specials.emplace_back(1, c);
  const auto reference = [](const std::string& text) { return OrderedJson(text).dump(); };
  for (const std::string& lead : {std::string("a"), std::string("中")}) {
    for (const std::string& special : specials) {
      for (std::size_t at = 0; at < 40; ++at) {
        // The three-byte lead can overshoot: for 16 the text grows to 18 bytes, so no character is
        // split.
        std::string text;
        while (text.size() < at) text += lead;
        // The tail runs from 0 to 18 bytes, so the special text is met both at the very end and
        // with more than sixteen bytes after it.
        text += special + std::string(at % 19, 'b');
        TextPieces out;
        append_valid_json_string(text, out);
        ASSERT_EQ(out.join_wiping(), reference(text)) << "byte " << int(special[0]) << " at " << at << " after " << lead;
      }
    }
  }
}

TEST(UiRecords, MemberHelpers) {
  OrderedJson object = OrderedJson::object();
  // "b" goes in before "a" and must come out first, since this object type keeps insertion order.
  write_json_opt_i64_field(object, "b", std::nullopt);
  write_json_opt_i64_field(object, "a", -4);
  EXPECT_EQ(to_compact_json(object), R"({"b":null,"a":-4})");

  Json payload = Json::object();
  json_map_insert_str(payload, "type", "text");
  // A second insert under the same key replaces the value, so "image" is what remains.
  json_map_insert_str(payload, "type", "image");
  json_map_insert_str(payload, "a", "x");
  // Generic objects come out with keys in ascending byte order.
  EXPECT_EQ(to_compact_json(payload), R"({"a":"x","type":"image"})");
  EXPECT_EQ(to_compact_json(OrderedJson(payload)), R"({"a":"x","type":"image"})");
}

TEST(UiRecords, CompactTextIsNlohmannsByteForByte) {
  std::string every_control;
  for (char c = 0; c < 0x20; ++c) every_control.push_back(c);
  const std::vector<std::string> strings = {
      "", "plain", every_control + "\"\\/\x7F", "中文 \xF0\x9F\x98\x80 mixed\n", std::string(5000, 'x') + "\"end",
      "bad \xC3 byte", "\xFF\xFE", "cut at the end \xE4\xB8",
  };
  OrderedJson object = OrderedJson::object();
  OrderedJson array = OrderedJson::array();
  for (std::size_t i = 0; i < strings.size(); ++i) {
    // The index keeps keys distinct and also puts a digit after the cut-off sequence, so as a key
    // it is broken in the middle and as a value at the end.
    object[strings[i] + std::to_string(i)] = strings[i];
    // Products such as 0.1 * 3, which prints as 0.30000000000000004, make the number format count
    // too.
    array.push_back(OrderedJson{{"z", strings[i]}, {"a", i}, {"f", 0.1 * i}, {"n", nullptr}, {"b", i % 2 == 0}});
  }
  object["nested"] = array;
  object["empty"] = {{"o", OrderedJson::object()}, {"a", OrderedJson::array()}};
  object["numbers"] = {-1, 1.5, 1e300, std::numeric_limits<std::int64_t>::min(), std::uint64_t{18446744073709551615ULL}};
  // No indentation, non-ASCII left as it is, and invalid UTF-8 replaced where the default handler
  // would throw.
  const auto reference = [](const auto& value) { return value.dump(-1, ' ', false, std::decay_t<decltype(value)>::error_handler_t::replace); };
  EXPECT_EQ(to_compact_json(object), reference(object));
  EXPECT_EQ(to_compact_json(array), reference(array));
  // The reference text already has its invalid bytes replaced, so it parses, and the generic type
  // then sorts each object's keys.
  const Json generic = Json::parse(reference(array));
  EXPECT_EQ(to_compact_json(generic), reference(generic));
  for (const auto& text : strings) EXPECT_EQ(to_compact_json(OrderedJson(text)), reference(OrderedJson(text))) << text;
  EXPECT_EQ(to_compact_json(OrderedJson(42)), "42");
}

}  // namespace
}  // namespace vexlo
