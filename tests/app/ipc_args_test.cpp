/*
 * Pins down the exact text that decoding an IPC argument gives, for single values and for whole
 * records. Each table row names a decoder by text; a dispatcher picks it and flattens the value or
 * the error to one string, which is compared with the row. Single values come first, then the
 * quoting of strings in error texts, then records given as objects and as arrays. The tests share
 * no state.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/ipc_args.hpp"

namespace vexlo {
namespace {

// Decodes with `decode` and gives "ok:<value as JSON>" or the error text.
template <class T>
std::string outcome(const std::expected<T, std::string>& result) {
  // Errors carry no prefix, so a row without ok: demands a failure. Printing the value as JSON
  // keeps kinds apart: the f64 read from 5 shows as 5.0, and an empty text shows as two quotes.
  if (!result) return result.error();
  return "ok:" + Json(*result).dump();
}

// One row: input is JSON source, so a text value carries its own quotes, and expected is what
// outcome gives.
struct KindCase {
  const char* kind;
  const char* input;
  const char* expected;
};

// The decoders return different types, so this turns each result into text to let one table cover
// them all. A new kind needs a line here as well as rows.
std::string decode_kind(const std::string& kind, const Json& value) {
  if (kind == "i64") return outcome(decode_i64(value));
  if (kind == "u64") return outcome(decode_u64(value));
  if (kind == "f64") return outcome(decode_f64(value));
  if (kind == "text") return outcome(decode_text(value));
  if (kind == "bool") return outcome(decode_bool(value));
  if (kind == "texts") return outcome(decode_text_list(value));
  // No row expects this text, so a misspelt kind fails its comparison.
  return "no such kind";
}

TEST(IpcArgKinds, DecodeOrNameTheValueMet) {
  // "Invalid type" means the JSON kind is wrong, "invalid value" an integer that does not fit:
  // 9223372036854775808 is one past the i64 maximum, and -1 is below the u64 range. The way a
  // number is written counts: 2.0 and 1e3 are whole but floating point, so i64 refuses them, while
  // f64 takes the integer 5. An error inside a list names the offending element, not the list.
  const KindCase cases[] = {
      {"i64", "5", "ok:5"},
      {"i64", "-9223372036854775808", "ok:-9223372036854775808"},
      {"i64", "9223372036854775807", "ok:9223372036854775807"},
      {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64", "\"5\"", "invalid type: string \"5\", expected i64"},
      {"i64", "1.5", "invalid type: floating point `1.5`, expected i64"},
      {"i64", "1e3", "invalid type: floating point `1000.0`, expected i64"},
      {"i64", "2.0", "invalid type: floating point `2.0`, expected i64"},
      {"i64", "null", "invalid type: null, expected i64"},
      {"i64", "true", "invalid type: boolean `true`, expected i64"},
      {"i64", "{}", "invalid type: map, expected i64"},
      {"i64", "[1]", "invalid type: sequence, expected i64"},
      {"u64", "18446744073709551615", "ok:18446744073709551615"},
      {"u64", "0", "ok:0"},
      {"u64", "-1", "invalid value: integer `-1`, expected u64"},
      {"u64", "1.5", "invalid type: floating point `1.5`, expected u64"},
      {"f64", "5", "ok:5.0"},
      {"f64", "-2.25", "ok:-2.25"},
      {"f64", "\"x\"", "invalid type: string \"x\", expected f64"},
      {"text", "\"\"", "ok:\"\""},
      {"text", "null", "invalid type: null, expected a string"},
      {"text", "5", "invalid type: integer `5`, expected a string"},
      {"text", "{\"a\":1}", "invalid type: map, expected a string"},
      {"bool", "false", "ok:false"},
      {"bool", "null", "invalid type: null, expected a boolean"},
      {"bool", "0", "invalid type: integer `0`, expected a boolean"},
      {"texts", "[]", "ok:[]"},
      {"texts", "[\"a\",\"b\"]", "ok:[\"a\",\"b\"]"},
      {"texts", "\"a\"", "invalid type: string \"a\", expected a sequence"},
      {"texts", "[\"a\",5]", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_kind(c.kind, Json::parse(c.input)), c.expected) << c.kind << " " << c.input;
  }
}

TEST(IpcArgKinds, StringsMetAreQuotedWithEscapes) {
  // The quote, backslash, line break and tab come back as two-character escapes; the control
  // character, which has no short form, comes back as its code in braces.
  EXPECT_EQ(describe_json_value(Json("a\"b\\c\nd\te\x01")), "string \"a\\\"b\\\\c\\nd\\te\\u{1}\"");
  EXPECT_EQ(describe_json_value(Json("工作")), "string \"工作\"");
}

// ---- Records ----

std::string record_outcome(const std::string& record, const Json& value) {
  // Absence prints as a dash and a present value as JSON, which lets the rows tell a null
  // folder_id from one not given. Optional texts therefore appear in quotes; plain text fields are
  // joined raw below, so an empty one leaves nothing between its commas.
  auto fmt_opt = [](const auto& o) { return o ? Json(*o).dump() : std::string("-"); };
  // The expected texts rely on this field order: with limit 20 alone, the value stands seventh of
  // eight.
  if (record == "HistoryOptions") {
    auto r = decode_record<HistoryOptions>(value);
    if (!r) return r.error();
    return "ok:" + fmt_opt(r->search) + "," + fmt_opt(r->content_type) + "," + fmt_opt(r->favorite_only) + "," +
           fmt_opt(r->type_filter) + "," + fmt_opt(r->favorite_group_id) + "," + fmt_opt(r->uncategorized) +
           "," + fmt_opt(r->limit) + "," + fmt_opt(r->offset);
  }
  if (record == "DragPasteItem") {
    auto r = decode_record<DragPasteItem>(value);
    if (!r) return r.error();
    return "ok:" + r->content + "," + r->content_type + "," + fmt_opt(r->record_id) + "," + fmt_opt(r->screen_x) +
           "," + fmt_opt(r->screen_y);
  }
  // title and content accept JSON of other kinds than text: 5 prints as 5 and an object as an
  // object, where a plain text field would report a kind error.
  if (record == "NoteInput") {
    auto r = decode_record<NoteInput>(value);
    if (!r) return r.error();
    return "ok:" + fmt_opt(r->id) + "," + fmt_opt(r->folder_id) + "," + fmt_opt(r->title) + "," +
           fmt_opt(r->content) + "," + fmt_opt(r->expected_updated_at);
  }
  if (record == "NoteFolderInput") {
    auto r = decode_record<NoteFolderInput>(value);
    if (!r) return r.error();
    return "ok:" + fmt_opt(r->id) + "," + fmt_opt(r->parent_id) + "," + r->name;
  }
  if (record == "NoteImageInput") {
    auto r = decode_record<NoteImageInput>(value);
    if (!r) return r.error();
    return "ok:" + r->data_base64;
  }
  if (record == "SnippetInput") {
    auto r = decode_record<SnippetInput>(value);
    if (!r) return r.error();
    return "ok:" + fmt_opt(r->id) + "," + fmt_opt(r->group_id) + "," + r->title + "," + r->content;
  }
  if (record == "SnippetGroupInput") {
    auto r = decode_record<SnippetGroupInput>(value);
    if (!r) return r.error();
    return "ok:" + fmt_opt(r->id) + "," + r->name;
  }
  if (record == "SaveFavoriteGroupInput") {
    auto r = decode_record<SaveFavoriteGroupInput>(value);
    if (!r) return r.error();
    return "ok:" + fmt_opt(r->id) + "," + r->name;
  }
  // title and password are required, and the four other texts default to empty. With just t and p
  // given, the result ends in p,, because website and notes are both empty.
  if (record == "PasswordEntryInput") {
    auto r = decode_record<PasswordEntryInput>(value);
    if (!r) return r.error();
    return "ok:" + fmt_opt(r->id) + "," + r->title + "," + r->category + "," + r->username + "," + r->password +
           "," + r->website + "," + r->notes;
  }
  return "no such record";
}

struct RecordCase {
  const char* record;
  const char* input;
  const char* expected;
};

TEST(IpcArgRecords, ObjectForm) {
  // An optional key treats null like absence, except folderId of NoteInput; a defaulted key may be
  // missing but not null; a required key may be neither. Unknown keys are skipped whatever they
  // hold. In {"title":5} the password is missing too, yet the kind error is the one reported, so
  // present values are checked before missing keys.
  const RecordCase cases[] = {
      // Everything optional: an empty object is a record without values.
      {"NoteInput", "{}", "ok:-,-,-,-,-"},
      {"HistoryOptions", "{}", "ok:-,-,-,-,-,-,-,-"},
      // folderId alone tells null from absence; title's null is absence.
      {"NoteInput", R"({"id":3,"folderId":null})", "ok:3,null,-,-,-"},
      {"NoteInput", R"({"id":3})", "ok:3,-,-,-,-"},
      {"NoteInput", R"({"id":3,"title":null,"content":null})", "ok:3,-,-,-,-"},
      {"NoteInput", R"({"title":5,"content":{"a":1},"folderId":7})", "ok:-,7,5,{\"a\":1},-"},
      {"NoteInput", R"({"expectedUpdatedAt":"1"})", "invalid type: string \"1\", expected i64"},
      // Defaults to empty; null is a kind error there.
      {"SnippetInput", R"({"content":"x"})", "ok:-,-,,x"},
      {"SnippetInput", R"({"title":"x"})", "missing field `content`"},
      {"SnippetInput", R"({"content":"x","title":null})", "invalid type: null, expected a string"},
      {"PasswordEntryInput", R"({"title":"t","password":"p","website":null})",
       "invalid type: null, expected a string"},
      {"PasswordEntryInput", R"({"title":"t","password":"p"})", "ok:-,t,,,p,,"},
      {"PasswordEntryInput",
       R"({"id":2,"title":"t","category":"c","username":"u","password":"p","website":"w","notes":"n"})",
       "ok:2,t,c,u,p,w,n"},
      {"PasswordEntryInput", R"({"title":"t"})", "missing field `password`"},
      {"PasswordEntryInput", R"({})", "missing field `title`"},
      // A wrong kind anywhere wins over a missing key.
      {"PasswordEntryInput", R"({"title":5})", "invalid type: integer `5`, expected a string"},
      // Required keys are reported in declared order; null for a required key is a kind error.
      {"DragPasteItem", R"({})", "missing field `content`"},
      {"DragPasteItem", R"({"content":"c"})", "missing field `contentType`"},
      {"DragPasteItem", R"({"content":null,"contentType":"text"})", "invalid type: null, expected a string"},
      {"DragPasteItem", R"({"content":"c","contentType":"text","recordId":4,"screenX":10,"screenY":-2.5})",
       "ok:c,text,4,10.0,-2.5"},
      {"DragPasteItem", R"({"content":"c","contentType":"text","screenX":"1"})",
       "invalid type: string \"1\", expected f64"},
      // Keys are exact: another letter case is an unknown key and skipped.
      {"SaveFavoriteGroupInput", R"({"Name":"x"})", "missing field `name`"},
      {"SnippetInput", R"({"content":"x","groupID":5,"extra":{"deep":[1]}})", "ok:-,-,,x"},
      {"NoteFolderInput", R"({"name":"n","parentId":null})", "ok:-,-,n"},
      {"NoteFolderInput", R"({"name":"n","parentId":2,"id":9})", "ok:9,2,n"},
      {"NoteImageInput", R"({"dataBase64":"QUJD"})", "ok:QUJD"},
      {"NoteImageInput", R"({})", "missing field `dataBase64`"},
      {"SnippetGroupInput", R"({"id":1,"name":"g"})", "ok:1,g"},
      {"HistoryOptions", R"({"limit":20.5})", "invalid type: floating point `20.5`, expected i64"},
      {"HistoryOptions", R"({"limit":20,"page":2})", "ok:-,-,-,-,-,-,20,-"},
      {"HistoryOptions",
       R"({"search":"s","contentType":"text","favoriteOnly":true,"typeFilter":"t","favoriteGroupId":3,)"
       R"("uncategorized":false,"limit":50,"offset":100})",
       "ok:\"s\",\"text\",true,\"t\",3,false,50,100"},
      {"HistoryOptions", R"({"favoriteOnly":1})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_outcome(c.record, Json::parse(c.input)), c.expected) << c.record << " " << c.input;
  }
}

// Position decides which error wins: in [null,"t",null] the null category is met before the
// missing password, so its kind error is given. A value that is neither object nor array gets an
// error naming the struct.
TEST(IpcArgRecords, ArrayFormAndOtherKinds) {
  // When an array is too short, the length in the error counts the fields filled so far, defaulted
  // ones included. For SnippetInput, [1,2] gives id and group, title defaults to empty as the
  // third, and content finds no element, hence length 3 for an array of two. An array that is too
  // long reports its real size, 3 for [7,"x",1].
  const RecordCase cases[] = {
      {"SaveFavoriteGroupInput", R"([7,"工作"])", "ok:7,工作"},
      {"SaveFavoriteGroupInput", R"([null,"x"])", "ok:-,x"},
      {"SaveFavoriteGroupInput", R"([7])",
       "invalid length 1, expected struct SaveFavoriteGroupInput with 2 elements"},
      {"SaveFavoriteGroupInput", R"([7,"x",1])", "invalid length 3, expected fewer elements in array"},
      // A defaulted key takes the empty text when the array has ended; the next required one fails.
      {"SnippetInput", R"([1,2])", "invalid length 3, expected struct SnippetInput with 4 elements"},
      {"SnippetInput", R"([1,2,"t","c"])", "ok:1,2,t,c"},
      // Optional keys need their element too.
      {"NoteInput", R"([1])", "invalid length 1, expected struct NoteInput with 5 elements"},
      {"NoteInput", R"([1,null,null,null,null])", "ok:1,null,-,-,-"},
      {"NoteImageInput", R"([])", "invalid length 0, expected struct NoteImageInput with 1 element"},
      {"NoteImageInput", R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
      {"PasswordEntryInput", R"([null,"t"])", "invalid length 4, expected struct PasswordEntryInput with 7 elements"},
      {"PasswordEntryInput", R"([null,"t",null])", "invalid type: null, expected a string"},
      {"HistoryOptions", R"("x")", "invalid type: string \"x\", expected struct HistoryOptions"},
      {"DragPasteItem", "5", "invalid type: integer `5`, expected struct DragPasteItem"},
      {"NoteInput", "null", "invalid type: null, expected struct NoteInput"},
      {"NoteFolderInput", "true", "invalid type: boolean `true`, expected struct NoteFolderInput"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_outcome(c.record, Json::parse(c.input)), c.expected) << c.record << " " << c.input;
  }
}

}  // namespace
}  // namespace vexlo
