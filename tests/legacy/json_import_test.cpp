/*
 * Feeds hand-written clipboard-data.json files to import_legacy_json_store and checks the counts
 * it returns and the rows it leaves. The tests write a store under the temporary folder, import it
 * into the base fixture's current database and query that database. One store is imported twice to
 * show that a repeat adds no rows; malformed or too deeply nested stores must fail and store
 * nothing.
 */
#include "legacy/json_import.hpp"

#include <gtest/gtest.h>

#include "app/scoped_test_env.hpp"
#include "legacy/legacy_db_support.hpp"
#include "storage/schema.hpp"
#include "util/sha256.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using test::query_int;
using test::query_text;
using testing_support::write_file_text;

class LegacyJsonImport : public test::LegacyDbTest {
 protected:
  void write_store(const std::string& json) { write_file_text(temp_.path() / "old" / "clipboard-data.json", json); }
  fs::path store_dir_ = temp_.path() / "old";
};

// Groups " Work " and "Work" trim to one row and the blank one is dropped. The repeated "Hi"
// snippet, the blank snippet and the note without title or text add nothing. Folders 1 and 2 name
// each other as parent, and folder 3 names a parent that is not listed.
constexpr const char* kStore = R"({
  "favoriteGroups": [{"id": 1, "name": " Work "}, {"id": 2, "name": "Work"}, {"id": 3, "name": "  "}],
  "snippetGroups": [{"id": 7, "name": "Mail"}],
  "snippets": [{"content": "Hi", "title": "greet", "group_id": 7, "created_at": 10},
               {"content": "Hi", "title": "greet"}, {"content": "   "}],
  "noteFolders": [{"id": 1, "name": "A", "parent_id": 2}, {"id": 2, "name": "B", "parent_id": 1},
                  {"id": 3, "name": "Orphan", "parent_id": 99}, {"id": 4, "name": ""}],
  "notes": [{"title": "t", "content": "c", "folder_id": 3}, {"title": null, "content": " "}],
  "records": [
    {"content": "hello", "is_pinned": 2, "created_at": 5},
    {"content": "hello", "is_favorite": true, "favorite_group_id": 2, "thumb": "T"},
    {"content": "", "content_type": "image", "image_file": "images/pic.JPG"},
    {"content": "", "content_type": "image", "image_file": "../outside.png", "thumb": "data:image/png;base64,AA=="},
    {"content": "", "content_type": "image"},
    {"content": "", "content_type": "text"},
    {"content": "x", "content_type": "", "preview": "", "source_app": "", "is_pinned": 0.5}
  ],
  "unrelated": 1
})";

TEST_F(LegacyJsonImport, ImportsEveryKindOnceAndRepeatsWithoutDuplicates) {
  write_store(kStore);
  write_file_text(store_dir_ / "images" / "pic.JPG", "JPEGDATA");
  // The file really exists just outside the store folder, so an import that followed
  // "../outside.png" would store its content in place of the thumbnail.
  write_file_text(temp_.path() / "outside.png", "SECRET");

  auto first = import_legacy_json_store(db_, store_dir_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->history_added, 4U);    // hello, pic, thumb-only image, x
  EXPECT_EQ(first->history_updated, 1U);  // the second "hello"
  EXPECT_EQ(first->snippets_added, 1U);
  EXPECT_EQ(first->notes_added, 1U);
  // Two image records have no file that may be read, but the one with a thumbnail still makes a
  // row; only one is counted as missing.
  EXPECT_EQ(first->images_missing, 1U);

  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM favorite_groups"), 1);
  EXPECT_EQ(query_text(db_, "SELECT name FROM favorite_groups"), "Work");
  // The pin of 2 becomes 1, and the second "hello", which has no is_pinned, does not clear it
  // while it adds favorite, group and thumb.
  EXPECT_EQ(query_int(db_, "SELECT is_pinned FROM clipboard_history WHERE content = 'hello'"), 1);
  EXPECT_EQ(query_int(db_, "SELECT is_favorite FROM clipboard_history WHERE content = 'hello'"), 1);
  EXPECT_EQ(query_int(db_, "SELECT favorite_group_id IS NOT NULL FROM clipboard_history WHERE content = 'hello'"), 1);
  EXPECT_EQ(query_text(db_, "SELECT thumb FROM clipboard_history WHERE content = 'hello'"), "T");
  // The upper-case extension JPG still gives image/jpeg; the rest is the file's eight bytes in
  // Base64.
  EXPECT_EQ(query_text(db_, "SELECT content FROM clipboard_history WHERE content LIKE 'data:image/jpeg%'"),
            "data:image/jpeg;base64,SlBFR0RBVEE=");
  // A path leaving the store's folder is not read: the thumbnail stands in.
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM clipboard_history WHERE content = 'data:image/png;base64,AA==' "
                       "AND thumb = 'data:image/png;base64,AA=='"), 1);
  // Empty strings count as absent: the type falls back to text, the preview to the content and
  // source_app to NULL. The pin of 0.5 becomes 0.
  EXPECT_EQ(query_text(db_, "SELECT content_type || '|' || preview || '|' || IFNULL(source_app, 'NULL') || '|' || is_pinned "
                      "FROM clipboard_history WHERE content = 'x'"),
            "text|x|NULL|0");
  EXPECT_EQ(query_text(db_, "SELECT content_hash FROM clipboard_history WHERE content = 'x'"), sha256_hex("x"));
  EXPECT_EQ(query_text(db_, "SELECT s.group_id = g.id FROM snippets s, snippet_groups g"), "1");
  // A cycle lands one folder at the top; an unknown parent makes a top-level folder.
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM note_folders"), 3);
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM note_folders WHERE parent_id IS NULL"), 2);
  EXPECT_EQ(query_text(db_, "SELECT f.name FROM notes n JOIN note_folders f ON f.id = n.folder_id"), "Orphan");

  auto second = import_legacy_json_store(db_, store_dir_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->history_added, 0U);
  // Five records match existing rows: "hello" twice, both stored images and "x". The image without
  // data and the empty text count in neither total.
  EXPECT_EQ(second->history_updated, 5U);
  EXPECT_EQ(second->snippets_added, 0U);
  EXPECT_EQ(second->notes_added, 0U);
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM clipboard_history"), 4);
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM note_folders"), 3);
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM favorite_groups"), 1);
}

TEST_F(LegacyJsonImport, ShapeErrorsLeaveTheDatabaseUntouched) {
  struct Case {
    std::string json;
    std::string error;
  };
  // An object under records alone leaves nothing recognised, while records 5 beside a notes array
  // is reported by its own key. The last two cases put a valid snippet before the bad note, so the
  // snippet count further down shows that it was not kept.
  const Case cases[] = {
      {"[1]", "JSON 顶层不是对象"},
      {R"({"records": {}})", "未识别的数据结构，已保留原文件"},
      {R"({"records": 5, "notes": []})", "旧数据 records 不是数组，已保留源文件"},
      {R"({"snippets": [{"content": "a"}], "notes": [1]})", "旧数据 notes 包含无效条目，已保留源文件"},
      {R"({"snippets": [{"content": "a"}], "notes": [{"title": 3}]})", "旧数据 notes.title 类型无效，已保留源文件"},
  };
  for (const auto& c : cases) {
    write_store(c.json);
    auto result = import_legacy_json_store(db_, store_dir_);
    ASSERT_FALSE(result) << c.json;
    EXPECT_EQ(result.error(), c.error);
  }
  write_store("{\"notes\": [");
  auto broken = import_legacy_json_store(db_, store_dir_);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("JSON 解析失败: ")) << broken.error();
  write_store("{\"notes\": [" + std::string(100'000, '[') + std::string(100'000, ']') + "]}");
  auto deep = import_legacy_json_store(db_, store_dir_);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "JSON 解析失败: nesting deeper than 128 levels");
  // The byte FF never occurs in UTF-8, and it is reported as a read failure, not as a parse
  // failure.
  write_store("{\"notes\": [{\"title\": \"\xFF\"}]}");
  ASSERT_FALSE(import_legacy_json_store(db_, store_dir_));
  EXPECT_TRUE(import_legacy_json_store(db_, store_dir_).error().starts_with("读取失败: "));
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM snippets"), 0);

  write_store(R"({"notes": []})");
  auto empty = import_legacy_json_store(db_, store_dir_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->notes_added + empty->history_added, 0U);
}

TEST_F(LegacyJsonImport, FolderChainsDeeperThanOneHundredFail) {
  // Builds depth + 1 folders, each naming the next id as its parent and the last naming none:
  // chain(2) puts 0 under 1 and 1 under 2.
  auto chain = [](int depth) {
    std::string folders;
    for (int id = 0; id <= depth; ++id)
      folders += (id ? "," : "") + std::string("{\"id\":") + std::to_string(id) + ",\"name\":\"f\"" +
                 (id < depth ? ",\"parent_id\":" + std::to_string(id + 1) : "") + "}";
    return "{\"noteFolders\": [" + folders + "]}";
  };
  // Folder 0 is visited first; its ancestors 1..depth are all unresolved then.
  write_store(chain(101));
  auto deep = import_legacy_json_store(db_, store_dir_);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "旧版文件夹层级过深，已保留源数据");
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM note_folders"), 0);
  write_store(chain(100));
  // The limit is inclusive: folder 0 has 100 ancestors here and passes, where 101 failed.
  ASSERT_TRUE(import_legacy_json_store(db_, store_dir_));
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM note_folders"), 101);
}

}  // namespace
}  // namespace vexlo
