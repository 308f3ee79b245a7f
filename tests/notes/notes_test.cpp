/*
 * Runs the note and note-folder commands end to end through the fixture and checks the answers,
 * the rows read back and the change events sent to windows. The helpers of Notes wrap a payload in
 * the "input" object the save commands take; ok answers the result of a call that must succeed,
 * error the message of one that must fail. Results are read back through the listing commands, so
 * a test sees what a window would see. States the commands refuse to create, such as a folder loop
 * or a title number past 64 bits, are written straight into the database.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/clock.hpp"
#include "notes/note_commands.hpp"
#include "notes_fixture.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;

class Notes : public test::NotesApp {
 protected:
  // The window is the one the command is called from; it matters for who hears of the change, see
  // EventsAndListing.
  Json save(const Json& input, const std::string& window = "main") { return ok("save_note", {{"input", input}}, window); }
  std::string save_error(const Json& input) { return error("save_note", {{"input", input}}); }
  // The id is taken from the database's last insert, so this fits new folders only; renames and
  // moves call the command directly.
  std::int64_t folder(const std::string& name, std::optional<std::int64_t> parent = std::nullopt) {
    Json input{{"name", name}};
    if (parent) input["parentId"] = *parent;
    ok("save_note_folder", {{"input", input}});
    return db().last_insert_rowid();
  }
  std::string folder_error(const Json& input) { return error("save_note_folder", {{"input", input}}); }
  // Searches the whole listing; a note that is not there comes back as a null value.
  Json note(std::int64_t id) {
    for (auto& n : ok("get_notes"))
      if (n["id"] == id) return n;
    return Json();
  }
  std::string prefix() { return local_date_prefix(now_unix_ms()); }
};

TEST_F(Notes, UpdateWithVersionDetectsEditsFromAnotherWindow) {
  auto created = save({{"title", "  购物  "}, {"content", "a"}});
  // The save answers updatedAt in camel case, while rows from get_notes carry updated_at; both
  // hold the same version number.
  const std::int64_t id = created["id"], v1 = created["updatedAt"];
  EXPECT_EQ(note(id)["title"], "购物");

  auto second = save({{"id", id}, {"content", " b "}, {"expectedUpdatedAt", v1}});
  const std::int64_t v2 = second["updatedAt"];
  // Strictly newer, even if both saves fall in the same millisecond: with equal versions a window
  // holding v1 could not be told from one that is up to date.
  EXPECT_GT(v2, v1);
  EXPECT_EQ(note(id)["content"], " b ");

  // The other window still holds v1: refused, nothing changed; without a version the save goes through.
  EXPECT_EQ(save_error({{"id", id}, {"content", "stale"}, {"expectedUpdatedAt", v1}}),
            "BusinessError: 便签冲突：该便签已在其他窗口被修改");
  EXPECT_EQ(note(id)["content"], " b ");
  EXPECT_EQ(note(id)["updated_at"], v2);
  save({{"id", id}, {"content", "forced"}});
  EXPECT_EQ(note(id)["content"], "forced");

  // A stored version ahead of the clock still grows by one.
  const std::int64_t future = now_unix_ms() + 1'000'000;
  // 1'000'000 ms is over 16 minutes, so the clock cannot catch up during the test, and a version
  // taken from the clock alone would go backwards.
  ASSERT_TRUE(db().execute("UPDATE notes SET updated_at = ?1 WHERE id = ?2", future, id));
  EXPECT_EQ(save({{"id", id}, {"title", "t"}, {"expectedUpdatedAt", future}})["updatedAt"], future + 1);

  // Only the id: nothing written, the stored version answered, the version not compared.
  auto untouched = save({{"id", id}, {"expectedUpdatedAt", 1}});
  EXPECT_EQ(untouched["updatedAt"], future + 1);
}

TEST_F(Notes, SaveRefusals) {
  const std::int64_t id = save({{"title", "x"}})["id"];
  const std::int64_t f = folder("f");
  // An id must be a JSON integer: 2.5 and the text of an existing folder's id are invalid
  // parameters, while 0, -3 and f + 100 are looked up and not found. A blank title, the
  // ideographic space included, is refused for an existing note but numbered automatically for a
  // new one. A missing note is reported as missing even when a version is sent with it.
  struct Case {
    Json input;
    std::string want;
  } cases[] = {
      {{{"title", 5}}, "BusinessError: 便签名称和内容必须是文本"},
      {{{"id", id}, {"content", Json::array()}}, "BusinessError: 便签名称和内容必须是文本"},
      {{{"folderId", 2.5}}, "BusinessError: 文件夹参数无效"},
      {{{"folderId", std::to_string(f)}}, "BusinessError: 文件夹参数无效"},
      {{{"folderId", 0}}, "BusinessError: 文件夹不存在或已被删除"},
      {{{"folderId", -3}}, "BusinessError: 文件夹不存在或已被删除"},
      {{{"folderId", f + 100}}, "BusinessError: 文件夹不存在或已被删除"},
      {{{"id", id}, {"title", " \u3000 "}}, "BusinessError: 便签名称不能为空"},
      {{{"id", id + 100}, {"content", "c"}}, "BusinessError: 便签不存在或已被删除"},
      {{{"id", id + 100}, {"content", "c"}, {"expectedUpdatedAt", 1}}, "BusinessError: 便签不存在或已被删除"},
      {{{"id", 0}}, "BusinessError: 便签不存在或已被删除"},
  };
  for (const auto& c : cases) EXPECT_EQ(save_error(c.input), c.want) << c.input.dump();
  // The refused saves without an id left no new note behind.
  EXPECT_EQ(ok("get_notes").size(), 1u);
  EXPECT_EQ(note(id)["title"], "x");
}

// folderId has three states: a number files the note, null takes it out of its folder, and a save
// without the key leaves the folder as it was.
TEST_F(Notes, FolderOfANoteIsSetClearedOrLeftAlone) {
  const std::int64_t f = folder("f");
  const std::int64_t id = save({{"folderId", f}, {"title", "n"}})["id"];
  EXPECT_EQ(note(id)["folder_id"], f);
  save({{"id", id}, {"content", "c"}});
  EXPECT_EQ(note(id)["folder_id"], f);
  save({{"id", id}, {"folderId", nullptr}});
  EXPECT_TRUE(note(id)["folder_id"].is_null());
  EXPECT_TRUE(note(save({{"title", "m"}, {"folderId", nullptr}})["id"])["folder_id"].is_null());
}

// An automatic title is the day's prefix and the highest number in use plus one, padded to three
// digits. It starts at 000, and a blank title counts as none given.
TEST_F(Notes, AutomaticTitlesNumberTheDay) {
  const std::string p = prefix();
  EXPECT_EQ(note(save({{"content", "a"}})["id"])["title"], p + "000");
  EXPECT_EQ(note(save({{"title", "  "}})["id"])["title"], p + "001");
  // With 000, 001, 009 and 010 taken the next is 011: the gap from 002 to 008 is not filled.
  save({{"title", p + "009"}});
  save({{"title", p + "010"}});
  save({{"title", "x" + p + "999"}});  // another prefix plays no part
  EXPECT_EQ(note(save(Json::object())["id"])["title"], p + "011");
  // Three digits are a minimum width, so 1234 is followed by 1235.
  save({{"title", p + "1234"}});
  EXPECT_EQ(note(save(Json::object())["id"])["title"], p + "1235");

  // Titles of the prefix, a digit and other text are the user's own names, not numbers of the day.
  for (const char* own : {"7号会议", "99999a", "5000 号", "2000-review"}) save({{"title", p + own}});
  // Had "99999a" been read as 99999, this would be 100000; it is 1236, one past the automatic
  // 1235.
  EXPECT_EQ(note(save(Json::object())["id"])["title"], p + "1236");

  // The largest 64-bit number has no successor, so the save must refuse instead of wrapping round
  // to a negative number.
  save({{"title", p + std::to_string(std::numeric_limits<std::int64_t>::max())}});
  EXPECT_EQ(save_error(Json::object()), "BusinessError: 便签自动编号已超出范围，请指定名称");
  // Twenty nines do not fit in 64 bits at all. The title is still all digits after the prefix, so
  // it must cause the refusal too and not be passed over as a name of the user's own.
  ASSERT_TRUE(db().execute("UPDATE notes SET title = ?1 WHERE title = ?2", p + "99999999999999999999",
                           p + std::to_string(std::numeric_limits<std::int64_t>::max())));
  EXPECT_EQ(save_error(Json::object()), "BusinessError: 便签自动编号已超出范围，请指定名称");
}

TEST_F(Notes, EventsAndListing) {
  // events answers how many arrived since it was last asked, so these two calls only start both
  // counts from zero.
  events("main", "notes-data-changed");
  events("notes", "notes-data-changed");
  // Saved from the notes window: the other window is told, the one that saved is not.
  const std::int64_t a = save({{"title", "a"}}, "notes")["id"];
  EXPECT_EQ(events("main", "notes-data-changed"), 1);
  EXPECT_EQ(events("notes", "notes-data-changed"), 0);
  EXPECT_EQ(save_error({{"title", 1}}), "BusinessError: 便签名称和内容必须是文本");
  EXPECT_EQ(events("notes", "notes-data-changed") + events("main", "notes-data-changed"), 0);

  const std::int64_t b = save({{"title", "b"}})["id"];
  // With every updated_at equal, the order rests on the tie-break: b, the later note, comes first.
  ASSERT_TRUE(db().execute("UPDATE notes SET updated_at = 5"));
  auto list = ok("get_notes");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], b);
  EXPECT_EQ(list[1]["id"], a);
  const auto created = list[0]["created_at"].get<std::int64_t>();
  // Compared as text to fix the order of the keys too, which Json would sort by name.
  EXPECT_EQ(call("get_notes", Json::object())->at(0).dump(),
            "{\"id\":" + std::to_string(b) + ",\"folder_id\":null,\"title\":\"b\",\"content\":\"\",\"created_at\":" +
                std::to_string(created) + ",\"updated_at\":5}");

  events("main", "notes-data-changed");
  events("notes", "notes-data-changed");
  EXPECT_EQ(ok("delete_note", {{"id", a}}), true);
  EXPECT_EQ(ok("delete_note", {{"id", a}}), false);
  // Both windows hear of both deletes: the one that found nothing is announced as well, and no
  // window is left out as the saving one was.
  EXPECT_EQ(events("main", "notes-data-changed"), 2);
  EXPECT_EQ(events("notes", "notes-data-changed"), 2);
  EXPECT_EQ(error("delete_note", {{"id", 0}}), "条目 id 无效");
  EXPECT_EQ(error("save_note", {{"input", {{"title", "t"}}}}, ""), "current webview is not a WebviewWindow");
}

TEST_F(Notes, FolderNamesAreTrimmedAndUniqueAmongSiblings) {
  const std::int64_t work = folder("  工作 \u3000");
  EXPECT_EQ(ok("get_note_folders")[0]["name"], "工作");
  EXPECT_EQ(folder_error({{"name", "工作"}}), "BusinessError: 同名文件夹\"工作\"已存在");
  const std::int64_t other = folder("其他");
  folder("工作", other);  // a sibling only under the same parent
  ok("save_note_folder", {{"input", {{"id", work}, {"name", "工作"}}}});  // renaming to its own name
  EXPECT_EQ(folder_error({{"name", " "}}), "BusinessError: 文件夹名称不能为空");
  // Zero does not stand for "no parent" or "a new folder"; it is looked up like any other id.
  EXPECT_EQ(folder_error({{"name", "x"}, {"parentId", 0}}), "BusinessError: 父文件夹不存在或已被删除");
  EXPECT_EQ(folder_error({{"id", 0}, {"name", "x"}}), "BusinessError: 文件夹不存在或已被删除");

  auto list = ok("get_note_folders");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(call("get_note_folders", Json::object())->at(0).dump(),
            "{\"id\":" + std::to_string(work) + ",\"parent_id\":null,\"name\":\"工作\",\"created_at\":" +
                std::to_string(list[0]["created_at"].get<std::int64_t>()) + "}");
}

TEST_F(Notes, MovesThatWouldMakeCyclesOrTooDeepChainsAreRefused) {
  const std::int64_t a = folder("A");
  const std::int64_t b = folder("B", a);
  const std::int64_t c = folder("C", b);
  // A itself, its child and its grandchild: from each of them the chain of parents leads back to
  // A, as in C, B, A.
  for (std::int64_t target : {a, b, c})
    EXPECT_EQ(folder_error({{"id", a}, {"name", "A"}, {"parentId", target}}),
              "BusinessError: 不能把文件夹移动到它自身或其子文件夹内");
  // A rename without parent moves the folder to the top level.
  ok("save_note_folder", {{"input", {{"id", c}, {"name", "C"}}}});
  EXPECT_TRUE(ok("get_note_folders")[2]["parent_id"].is_null());

  // Levels 1 to 101 exist: a child of level 100 is allowed, of level 101 not.
  std::vector<std::int64_t> chain{folder("L1")};
  // chain[i] is the folder of level i + 1, so chain[99] below is level 100 and chain[100] level
  // 101.
  for (int level = 2; level <= 101; ++level) chain.push_back(folder("L" + std::to_string(level), chain.back()));
  folder("ok", chain[99]);
  EXPECT_EQ(folder_error({{"name", "deep"}, {"parentId", chain[100]}}), "BusinessError: 文件夹层级过深或存在循环");

  // A loop that does not pass the folder being saved.
  ASSERT_TRUE(db().execute("UPDATE note_folders SET parent_id = ?1 WHERE id = ?2", b, a));
  // A and B are now each other's parent. The new folder is not part of that loop, so looking for
  // its own id would never end the climb; the answer is the one for chains that are too deep.
  EXPECT_EQ(folder_error({{"name", "x"}, {"parentId", a}}), "BusinessError: 文件夹层级过深或存在循环");
}

TEST_F(Notes, DeletingAFolderMovesItsContentsUpOneLevel) {
  const std::int64_t top = folder("top");
  const std::int64_t mid = folder("mid", top);
  const std::int64_t sub1 = folder("s1", mid), sub2 = folder("s2", mid);
  const std::int64_t deep = folder("deep", sub1);
  std::vector<std::int64_t> notes;
  for (int i = 0; i < 3; ++i) notes.push_back(save({{"title", "n" + std::to_string(i)}, {"folderId", mid}})["id"]);
  const std::int64_t deep_note = save({{"title", "d"}, {"folderId", deep}})["id"];
  events("main", "notes-data-changed");

  EXPECT_TRUE(ok("delete_note_folder", {{"id", mid}}).is_null());
  // One event for the whole delete, though two folders and three notes moved.
  EXPECT_EQ(events("main", "notes-data-changed"), 1);
  std::map<std::int64_t, Json> parents;
  for (auto& f : ok("get_note_folders")) parents[f["id"]] = f["parent_id"];
  EXPECT_EQ(parents.size(), 4u);
  // Only direct contents move: s1 and s2 go up to top, while deep stays in s1 and keeps its own
  // note.
  EXPECT_EQ(parents[sub1], top);
  EXPECT_EQ(parents[sub2], top);
  EXPECT_EQ(parents[deep], sub1);
  for (auto id : notes) EXPECT_EQ(note(id)["folder_id"], top);
  EXPECT_EQ(note(deep_note)["folder_id"], deep);

  // Above a top-level folder there is nothing, so its notes end up in no folder.
  ok("delete_note_folder", {{"id", top}});
  for (auto id : notes) EXPECT_TRUE(note(id)["folder_id"].is_null());

  EXPECT_EQ(error("delete_note_folder", {{"id", 9999}}), "BusinessError: 文件夹不存在或已被删除");
  EXPECT_EQ(error("delete_note_folder", {{"id", -1}}), "条目 id 无效");
  // The one event is from deleting top; the two refused deletes sent none.
  EXPECT_EQ(events("main", "notes-data-changed"), 1);
}

}  // namespace
}  // namespace vexlo
