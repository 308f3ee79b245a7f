/*
 * Checks how clipboard text becomes search keys, one of full pinyin and one of initials, and how
 * an entry is sorted into a kind. The same rules are tried as C++ calls and as SQL functions,
 * which exist on the connection that open_or_fail returns. The fixture tests then change history
 * rows and read clipboard_search to see that the triggers keep it in step, and that
 * ensure_search_index fills in rows they missed.
 */
#include <gtest/gtest.h>

#include "storage/search_index.hpp"
#include "storage_fixture.hpp"

namespace vexlo {
namespace {

using test::exec;
using test::query_texts;

struct KeysCase {
  const char* text;
  const char* pinyin;
  const char* initials;
};

TEST(SearchKeys, ReadingsAndLowerCase) {
  // Byte 1 opens a group of choices, 2 separates them and 3 closes it; byte 4 goes before a marker
  // byte that belongs to the text. 长 reads chang or zhang, so 长城 has a group followed by plain
  // cheng. Both readings of 绿 begin with l, so its initials need no group. The literals are split
  // because a hex escape swallows following hex digits: \x01b would be the single byte 0x1b.
  const KeysCase cases[] = {
      {"", "", ""},
      {"中文", "zhongwen", "zw"},
      {"Hello 中文", "hello zhongwen", "hello zw"},
      {"略", "lve", "l"},           // lüe
      // Several readings: each is a choice; so are distinct initials.
      {"绿", "\x01" "lv\x02" "lu\x03", "l"},  // lü, lu
      {"女人", "\x01" "nv\x02" "ru\x03" "ren", "\x01" "n\x02" "r\x03" "r"},
      {"长城", "\x01" "chang\x02" "zhang\x03" "cheng", "\x01" "c\x02" "z\x03" "c"},
      {"a\x01" "b\x04", "a\x04\x01" "b\x04\x04", "a\x04\x01" "b\x04\x04"},  // marker bytes of the text
      {"中\n文 2024!", "zhong\nwen 2024!", "z\nw 2024!"},
      {"\xF0\xA0\x80\x80", "\xF0\xA0\x80\x80", "\xF0\xA0\x80\x80"},  // U+20000, without a reading
      {"\xE3\x90\x82", "\xE3\x90\x82", "\xE3\x90\x82"},  // U+3402, an ideograph without a reading
      {"\xE4\xB7\x80", "\xE4\xB7\x80", "\xE4\xB7\x80"},  // U+4DC0, a hexagram inside the table's range
      {"\xC4\xB0", "i\xCC\x87", "i\xCC\x87"},   // U+0130 lower-cases to two code points
      {"ÀÉ ẞ ß", "àé ß ß", "àé ß ß"},
      {"ΣΑΣ", "σασ", "σασ"},                    // each code point alone: no final sigma
      {"😀中", "😀zhong", "😀z"},
  };
  for (const auto& c : cases) {
    SearchKeys keys = compute_search_keys(c.text);
    EXPECT_EQ(keys.pinyin, c.pinyin) << c.text;
    EXPECT_EQ(keys.initials, c.initials) << c.text;
  }
}

TEST(SearchKeys, UmlautIsWrittenAsV) {
  EXPECT_EQ(replace_u_umlaut_with_v("lüe Ü ü"), "lve Ü v");
}

struct KindCase {
  const char* type;
  const char* content;
  const char* kind;
};

TEST(ClipboardKind, ByTypeAndContent) {
  // A link must begin with the whole scheme, in any letter case. For files, the first path's
  // extension decides, so song.flac before x.mp4 gives audio, and a dot in a folder name does not
  // count. JSON without a usable first path falls back to file, an unknown type to text.
  const KindCase cases[] = {
      {"text", "plain", "text"},
      {"text", "HTTPS://x", "link"},
      {"text", "http:/", "text"},
      {"text", "http://", "link"},
      {"text", "https:/", "text"},
      {"text", "ftp://host", "text"},
      {"text", " http://x", "text"},
      {"files", R"({"paths":["C:\\a.b\\movie.MP4"],"cut":false})", "video"},
      {"files", R"({"paths":["C:\\dir.mp3\\readme"]})", "file"},
      {"files", R"({"paths":["D:\\song.flac","x.mp4"]})", "audio"},
      {"files", R"({"paths":["pic.JPeG"]})", "image"},
      {"files", R"({"paths":["noext"]})", "file"},
      {"files", R"({"paths":["trailing."]})", "file"},
      {"files", R"({"paths":[]})", "file"},
      {"files", R"({"paths":[1]})", "file"},
      {"files", R"(["a.mp4"])", "file"},
      {"files", "not json", "file"},
      {"other", "http://x", "text"},
      {"image", "anything", "image"},
  };
  test::TempDir dir;
  Database db = test::open_or_fail(dir.path());
  for (const auto& c : cases) {
    EXPECT_EQ(clipboard_kind_of(c.type, c.content), c.kind) << c.type << " " << c.content;
    auto stmt = db.prepare("SELECT clipboard_kind(?1, ?2)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_all(c.type, c.content));
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(*row_get_text(*stmt, 0), c.kind) << "SQL: " << c.type << " " << c.content;
  }
}

TEST(SqlFunctions, ReadTextThatIsNotUtf8AsTheRowIsShown) {
  // Another writer's bytes: each invalid sequence reads as one U+FFFD, and the rest as it stands.
  test::TempDir dir;
  Database db = test::open_or_fail(dir.path());
  // In the first value e4b8ad is 中 and the cut-off e4b8 counts as one invalid sequence; in the
  // second, ff and fe count separately and give two marks. CAST keeps the bytes but makes them
  // text, since a blob would be refused.
  EXPECT_EQ(query_texts(db, "SELECT search_pinyin(CAST(x'e4b8ade4b8' AS TEXT)) || '|' || "
                            "search_initials(CAST(x'41fffe42' AS TEXT))"),
            std::vector<std::string>{"zhong\uFFFD|a\uFFFD\uFFFDb"});
  EXPECT_EQ(query_texts(db, "SELECT clipboard_kind('files', CAST(x'7b227061746873223a5b2261ff2e6d7034225d7d' AS TEXT))"),
            std::vector<std::string>{"video"})
      << "{\"paths\":[\"a\\xFF.mp4\"]}";
  EXPECT_EQ(compute_search_keys("\xE4\xB8\xAD\xE4\xB8").pinyin, "zhong\uFFFD") << "raw bytes give the same keys";
}

TEST(SqlFunctions, RefuseArgumentsThatAreNotText) {
  test::TempDir dir;
  Database db = test::open_or_fail(dir.path());
  // An image's kind does not depend on its content, so NULL passes here, while the same NULL with
  // type text is refused below.
  EXPECT_EQ(query_texts(db, "SELECT clipboard_kind('image', NULL)"), std::vector<std::string>{"image"});
  EXPECT_EQ(query_texts(db, "SELECT search_pinyin('中') || search_initials('中')"), std::vector<std::string>{"zhongz"});
  for (const char* sql : {"SELECT search_pinyin(NULL)", "SELECT search_initials(42)", "SELECT search_pinyin(x'e4b8ad')",
                          "SELECT clipboard_kind('text', NULL)", "SELECT clipboard_kind(NULL, 'x')"}) {
    auto stmt = db.prepare(sql);
    ASSERT_TRUE(stmt) << sql;
    // The functions check their arguments when they run, so preparing succeeds and the error
    // arrives with the first step.
    auto row = stmt->step();
    ASSERT_FALSE(row) << sql;
    EXPECT_TRUE(row.error().starts_with("数据库错误: ")) << row.error();
  }
}

class SearchIndexTriggers : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so dir must stay above db: the database closes before
  // its folder goes.
  test::TempDir dir;
  Database db = test::open_or_fail(dir.path());

  // No search row gives an empty list, which differs from a row with empty keys, read as "|".
  std::vector<std::string> keys_of(std::int64_t id) {
    return query_texts(db, "SELECT pinyin || '|' || initials FROM clipboard_search WHERE record_id = " +
                               std::to_string(id));
  }
};

TEST_F(SearchIndexTriggers, FollowContentTypeAndPreview) {
  std::int64_t id = test::insert_history(db, "中文", "text", 1, 0, 0, "预览");
  EXPECT_EQ(keys_of(id), std::vector<std::string>{"zhongwen\nyulan|zw\nyl"});

  exec(db, "UPDATE clipboard_history SET content = '略' WHERE id = " + std::to_string(id));
  EXPECT_EQ(keys_of(id), std::vector<std::string>{"lve\nyulan|l\nyl"});
  exec(db, "UPDATE clipboard_history SET preview = NULL WHERE id = " + std::to_string(id));
  // The newline between content and preview stays even when the preview is NULL.
  EXPECT_EQ(keys_of(id), std::vector<std::string>{"lve\n|l\n"});
  exec(db, "UPDATE clipboard_history SET content_type = 'image' WHERE id = " + std::to_string(id));
  EXPECT_EQ(keys_of(id), std::vector<std::string>{"\n|\n"});

  // Other columns leave the index alone.
  exec(db, "UPDATE clipboard_search SET pinyin = 'marker' WHERE record_id = " + std::to_string(id));
  // A trigger that fired for one of these columns would recompute the keys and overwrite the
  // marker.
  exec(db, "UPDATE clipboard_history SET is_pinned = 1, is_favorite = 1, thumb = 't', content_hash = 'h', "
           "created_at = 9, favorite_group_id = 3 WHERE id = " + std::to_string(id));
  EXPECT_EQ(keys_of(id), std::vector<std::string>{"marker|\n"});

  exec(db, "DELETE FROM clipboard_history WHERE id = " + std::to_string(id));
  EXPECT_TRUE(keys_of(id).empty());
}

TEST_F(SearchIndexTriggers, ImageIsIndexedByItsPreviewAlone) {
  std::int64_t id = test::insert_history(db, "data:image/png;base64,QUJD", "image", 1, 0, 0, "截图 PNG");
  EXPECT_EQ(keys_of(id), std::vector<std::string>{"\njietu png|\njt png"});
}

TEST_F(SearchIndexTriggers, BackfillIndexesRowsTheTriggersMissedOnce) {
  exec(db, "DROP TRIGGER clipboard_search_insert");
  std::int64_t id = test::insert_history(db, "中文", "text", 1);
  EXPECT_TRUE(keys_of(id).empty());
  ASSERT_TRUE(ensure_search_index(db));
  EXPECT_EQ(keys_of(id), std::vector<std::string>{"zhongwen\n|zw\n"});

  // The altered key shows that a second run leaves existing search rows as they are and does not
  // recompute them.
  exec(db, "UPDATE clipboard_search SET pinyin = 'kept'");
  ASSERT_TRUE(ensure_search_index(db));
  EXPECT_EQ(keys_of(id), std::vector<std::string>{"kept|zw\n"});
}

}  // namespace
}  // namespace vexlo
