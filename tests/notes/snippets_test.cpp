/*
 * Runs the snippet and snippet-group commands through the fixture and checks their answers,
 * refusals and the listing order. The save commands answer null, so the helpers take a new row's
 * id from the database's last insert. The listing puts the latest save first, which is why the
 * snippet helper moves the test clock on before saving. The tests then compare the order of ids to
 * see which operations count as a change to a snippet and which do not.
 */
#include <gtest/gtest.h>

#include "notes_fixture.hpp"
#include "platform/clock.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;

class Snippets : public test::NotesApp {
 protected:
  // For new groups only: after a rename the last inserted id would be that of some earlier insert.
  std::int64_t group(const std::string& name) {
    EXPECT_TRUE(ok("save_snippet_group", {{"input", {{"name", name}}}}).is_null());
    return db().last_insert_rowid();
  }
  std::int64_t snippet(const Json& input) {
    platform::advance_clock_ms(1);  // distinct updated_at, so the list order is the save order
    EXPECT_TRUE(ok("save_snippet", {{"input", input}}).is_null());
    return db().last_insert_rowid();
  }
  std::vector<std::int64_t> order() {
    std::vector<std::int64_t> ids;
    for (auto& s : ok("get_snippets")) ids.push_back(s["id"]);
    return ids;
  }
  Json find(std::int64_t id) {
    for (auto& s : ok("get_snippets"))
      if (s["id"] == id) return s;
    return Json();
  }
};

TEST_F(Snippets, GroupsAreTrimmedUniqueAndRenamable) {
  const std::int64_t a = group(" 工作\u3000");
  const std::int64_t b = group("生活");
  EXPECT_EQ(call("get_snippet_groups", Json::object())->dump(),
            "[{\"id\":" + std::to_string(a) + ",\"name\":\"工作\"},{\"id\":" + std::to_string(b) + ",\"name\":\"生活\"}]");
  // Names are compared after trimming, and a rename to another group's name is refused like a new
  // duplicate. An id that is not there is an error; it does not create a group.
  struct Case {
    Json input;
    std::string want;
  } cases[] = {
      {{{"name", " 工作 "}}, "BusinessError: 分组\"工作\"已存在"},
      {{{"id", b}, {"name", "工作"}}, "BusinessError: 分组\"工作\"已存在"},
      {{{"name", " \t"}}, "BusinessError: 分组名称不能为空"},
      {{{"id", 999}, {"name", "新"}}, "BusinessError: 分组不存在或已被删除"},
      {{{"id", 0}, {"name", "新"}}, "BusinessError: 分组不存在或已被删除"},
  };
  for (const auto& c : cases) EXPECT_EQ(error("save_snippet_group", {{"input", c.input}}), c.want) << c.input.dump();
  // A group's own name is no duplicate of itself.
  EXPECT_TRUE(ok("save_snippet_group", {{"input", {{"id", a}, {"name", "工作"}}}}).is_null());
  EXPECT_TRUE(ok("save_snippet_group", {{"input", {{"id", a}, {"name", "办公"}}}}).is_null());
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(ok("get_snippet_groups")[0], (Json{{"id", a}, {"name", "办公"}}));
}

TEST_F(Snippets, SaveStoresContentAsSentAndMovesToTheTop) {
  const std::int64_t g = group("g");
  const std::int64_t first = snippet({{"title", "  标题 "}, {"content", "  内容 \n"}, {"groupId", g}});
  const std::int64_t second = snippet({{"content", "x"}});
  auto stored = find(first);
  EXPECT_EQ(stored["title"], "标题");
  EXPECT_EQ(stored["content"], "  内容 \n");
  EXPECT_EQ(stored["group_id"], g);
  // A new snippet gets one time for both fields.
  EXPECT_EQ(stored["created_at"], stored["updated_at"]);
  EXPECT_EQ(find(second)["title"], "");
  EXPECT_TRUE(find(second)["group_id"].is_null());
  EXPECT_EQ(order(), (std::vector<std::int64_t>{second, first}));

  // An unchanged save moves it up; leaving out groupId ungroups it.
  platform::advance_clock_ms(1);
  // Calls the command directly because nothing is inserted, hence the clock moved by hand above.
  // Unlike a note, which keeps its folder when folderId is left out, a snippet loses its group.
  ok("save_snippet", {{"input", {{"id", first}, {"title", "标题"}, {"content", "  内容 \n"}}}});
  EXPECT_EQ(order(), (std::vector<std::int64_t>{first, second}));
  EXPECT_TRUE(find(first)["group_id"].is_null());
  // The result of call keeps the keys in the order the command wrote them; a Json copy would sort
  // them by name.
  auto keys = call("get_snippets", Json::object())->at(0);
  std::vector<std::string> names;
  for (auto& [key, value] : keys.items()) names.push_back(key);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "group_id", "title", "content", "created_at", "updated_at"}));
}

TEST_F(Snippets, SaveRefusals) {
  const std::int64_t g = group("g");
  // The latest snippet, so s + 1 below is an id not yet given.
  const std::int64_t s = snippet({{"content", "keep"}});
  // Makes g an id that did exist once, as a window with an old group list would send it.
  ok("delete_snippet_group", {{"id", g}});
  struct Case {
    Json input;
    std::string want;
  } cases[] = {
      {{{"groupId", g}, {"content", " "}}, "BusinessError: 分组不存在或已被删除"},  // the group is told first
      {{{"groupId", 0}, {"content", "c"}}, "BusinessError: 分组不存在或已被删除"},
      {{{"content", " \t\r\n"}}, "BusinessError: 常用语内容不能为空"},
      {{{"content", "\u3000\u3000"}}, "BusinessError: 常用语内容不能为空"},
      {{{"id", s + 1}, {"content", "c"}}, "BusinessError: 常用语不存在或已被删除"},
      {{{"id", 0}, {"content", "c"}}, "BusinessError: 常用语不存在或已被删除"},
  };
  for (const auto& c : cases) EXPECT_EQ(error("save_snippet", {{"input", c.input}}), c.want) << c.input.dump();
  // A null title fails while the arguments are read, before the save's own checks; only the start
  // of that message is compared.
  EXPECT_TRUE(error("save_snippet", {{"input", {{"title", nullptr}, {"content", "c"}}}}).starts_with("invalid args"));
  EXPECT_EQ(order(), (std::vector<std::int64_t>{s}));
  EXPECT_EQ(find(s)["content"], "keep");
}

TEST_F(Snippets, DeletingAGroupUngroupsItsSnippetsInPlace) {
  const std::int64_t g = group("g");
  const std::int64_t a = snippet({{"content", "a"}, {"groupId", g}});
  const std::int64_t other = snippet({{"content", "o"}});
  const std::int64_t b = snippet({{"content", "b"}, {"groupId", g}});
  const auto before = ok("get_snippets");
  EXPECT_TRUE(ok("delete_snippet_group", {{"id", g}}).is_null());
  // Deleting a group that is already gone succeeds again, where a missing note folder is an error.
  EXPECT_TRUE(ok("delete_snippet_group", {{"id", g}}).is_null());
  // Same order as before the delete: ungrouping leaves updated_at alone, otherwise a and b would
  // both move above other.
  EXPECT_EQ(order(), (std::vector<std::int64_t>{b, other, a}));
  for (auto id : {a, b}) EXPECT_TRUE(find(id)["group_id"].is_null());
  EXPECT_EQ(ok("get_snippets")[0]["updated_at"], before[0]["updated_at"]);
  EXPECT_TRUE(ok("get_snippet_groups").empty());

  // Deleting a snippet tells whether there was one, true and then false.
  EXPECT_EQ(ok("delete_snippet", {{"id", a}}), true);
  EXPECT_EQ(ok("delete_snippet", {{"id", a}}), false);
  // An id of 0 is refused as invalid by both commands, although a valid id with no row behind it
  // is accepted.
  for (const char* command : {"delete_snippet", "delete_snippet_group"})
    EXPECT_EQ(error(command, {{"id", 0}}), "条目 id 无效");
}

}  // namespace
}  // namespace vexlo
