#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/clock.hpp"
#include "vault_fixture.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;
using test::exec;
using test::query_i64;
using test::query_texts;

class VaultCommands : public test::VaultApp {
 protected:
  Json list(Json args = Json::object()) {
    auto listed = call("get_password_entries", args);
    EXPECT_TRUE(listed) << listed.error();
    return listed ? Json::parse(listed->dump()) : Json();
  }
  std::vector<std::string> titles(Json args = Json::object()) {
    std::vector<std::string> out;
    for (auto& row : list(std::move(args))) out.push_back(row["title"]);
    return out;
  }
};

TEST_F(VaultCommands, SavedSecretsRoundTripAndNeverReachTheDatabaseOrTheLists) {
  const Json input = {{"title", "  GitHub  "}, {"category", " 工作 "}, {"username", " me@example.com"},
                      {"password", " p@ss word "}, {"website", " github.com "}, {"notes", "恢复码 1234"}};
  auto saved = call("save_password_entry", {{"input", input}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["id"], 1);
  EXPECT_EQ((*saved)["title"], "GitHub");
  EXPECT_EQ((*saved)["category"], "工作");
  EXPECT_EQ((*saved)["website"], "github.com");
  EXPECT_EQ((*saved)["createdAt"], (*saved)["updatedAt"]);
  EXPECT_EQ((*saved)["lastUsedAt"], 0);
  const std::vector<std::string> keys = {"id", "title", "category", "website", "createdAt", "updatedAt", "lastUsedAt"};
  std::vector<std::string> got;
  for (auto& [key, value] : saved->items()) got.push_back(key);
  EXPECT_EQ(got, keys);

  auto entry = call("get_password_entry", {{"id", 1}});
  ASSERT_TRUE(entry) << entry.error();
  std::vector<std::string> entry_keys;
  for (auto& [key, value] : entry->items()) entry_keys.push_back(key);
  EXPECT_EQ(entry_keys, (std::vector<std::string>{"id", "title", "category", "username", "password", "website",
                                                   "notes", "createdAt", "updatedAt"}));
  EXPECT_EQ((*entry)["username"], " me@example.com");
  EXPECT_EQ((*entry)["password"], " p@ss word ");
  EXPECT_EQ((*entry)["notes"], "恢复码 1234");
  EXPECT_EQ((*entry)["website"], "github.com");
  EXPECT_EQ(last_used_at(1), 0);  // reading does not count as use

  // No secret in the stored row, in a list or in the recent list.
  auto dump = query_texts(db(), "SELECT hex(username) || hex(password) || hex(notes) FROM password_entries")[0];
  for (std::string secret : {"me@example.com", "p@ss word", "1234"}) {
    std::string hex;
    for (unsigned char c : secret) hex += fmt::format("{:02X}", c);
    EXPECT_EQ(dump.find(hex), std::string::npos) << secret;
    EXPECT_EQ(list().dump().find(secret), std::string::npos);
  }
  EXPECT_EQ(list()[0].size(), 7u);
}

TEST_F(VaultCommands, EmptyUsernameAndNotesAreStoredAsEmptyBlobs) {
  const auto id = save({{"title", "x"}, {"password", " "}});
  EXPECT_EQ(query_i64(db(), "SELECT length(username) + length(notes) FROM password_entries"), 0);
  sim::set_dpapi_failure(5);  // the empty fields need no system call, the password does
  auto entry = call("get_password_entry", {{"id", id}});
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "无法解密密码数据：当前 Windows 用户无权访问");
}

TEST_F(VaultCommands, SaveChecksInOrderAndWritesNothingOnFailure) {
  std::string han200, han201;
  for (int i = 0; i < 200; ++i) han200 += "名";
  han201 = han200 + "名";
  struct Case {
    Json input;
    std::string error;
  };
  const std::string nul("a\0b", 3);
  const std::vector<Case> cases = {
      {{{"title", " \u3000 "}, {"password", ""}}, "BusinessError: 名称不能为空"},
      {{{"title", han201}, {"password", "p"}}, "BusinessError: 名称不能超过 200 个字符"},
      {{{"title", nul}, {"password", "p"}}, "BusinessError: 名称包含无效字符"},
      {{{"title", "t"}, {"category", std::string(101, 'c')}, {"password", "p"}},
       "BusinessError: 分类不能超过 100 个字符，且不能包含无效字符"},
      {{{"title", "t"}, {"username", "u"}, {"notes", "n"}, {"password", ""}}, "BusinessError: 密码不能为空"},
      {{{"title", "t"}, {"password", std::string(4097, 'p')}}, "BusinessError: 密码不能超过 4096 个字符"},
      {{{"title", "t"}, {"password", nul}}, "BusinessError: 密码包含无效字符"},
      {{{"title", "t"}, {"password", "p"}, {"username", nul}},
       "BusinessError: 用户名不能超过 1024 个字符，且不能包含无效字符"},
      {{{"title", "t"}, {"password", "p"}, {"website", std::string(2049, 'w')}},
       "BusinessError: 网址不能超过 2048 个字符，且不能包含无效字符"},
      {{{"title", "t"}, {"password", "p"}, {"website", "http://"}},
       "BusinessError: 网址格式无效，请填写域名或 http(s) 链接"},
      {{{"title", "t"}, {"password", "p"}, {"website", "ftp://example.com"}}, "BusinessError: 网址仅支持 http(s) 链接"},
      {{{"title", "t"}, {"password", "p"}, {"website", "exa mple.com"}},
       "BusinessError: 网址格式无效，请填写域名或 http(s) 链接"},
      {{{"title", "t"}, {"password", "p"}, {"notes", std::string(16385, 'n')}},
       "BusinessError: 备注不能超过 16384 个字符，且不能包含无效字符"},
      {{{"id", 0}, {"title", "t"}, {"password", "p"}}, "条目 id 无效"},
      {{{"id", 99}, {"title", "t"}, {"password", "p"}}, "BusinessError: 密码条目不存在或已被删除"},
  };
  for (const Case& c : cases) {
    auto saved = call("save_password_entry", {{"input", c.input}});
    ASSERT_FALSE(saved) << c.input.dump();
    EXPECT_EQ(saved.error(), c.error) << c.input.dump();
  }
  sim::set_dpapi_failure(5);
  EXPECT_EQ(call("save_password_entry", {{"input", {{"title", "t"}, {"password", "p"}}}}).error(),
            "无法加密密码数据: 拒绝访问。");
  sim::set_dpapi_failure(std::nullopt);
  EXPECT_EQ(query_i64(db(), "SELECT COUNT(*) FROM password_entries"), 0);

  // The limits count characters, not bytes; websites keep what the user typed.
  for (std::string website : {"HTTPS://Example.com/Path", "intranet", "127.0.0.1:8080"}) {
    auto saved = call("save_password_entry", {{"input", {{"title", han200}, {"password", "p"}, {"website", website}}}});
    ASSERT_TRUE(saved) << website << ": " << saved.error();
    EXPECT_EQ((*saved)["website"], website);
  }
}

TEST_F(VaultCommands, AnUpdateKeepsCreationAndUseTimes) {
  const auto id = save({{"title", "old"}, {"password", "p1"}});
  ASSERT_TRUE(call("copy_password_field", {{"id", id}, {"field", "password"}}));
  const auto created = query_i64(db(), "SELECT created_at FROM password_entries");
  const auto used = last_used_at(id);
  platform::advance_clock_ms(5000);
  auto updated = call("save_password_entry",
                      {{"input", {{"id", id}, {"title", "new"}, {"password", "p2"}, {"category", ""}}}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ((*updated)["createdAt"], created);
  EXPECT_EQ((*updated)["lastUsedAt"], used);
  EXPECT_GE((*updated)["updatedAt"].get<std::int64_t>(), created + 5000);
  EXPECT_EQ((*call("get_password_entry", {{"id", id}}))["password"], "p2");
}

TEST_F(VaultCommands, ListsFilterByExactCategoryAndSearchTitleOrWebsite) {
  save({{"title", "Mail 500"}, {"category", "Work"}, {"password", "p"}});
  platform::advance_clock_ms(10);
  save({{"title", "Bank"}, {"category", "Home"}, {"website", "bank.example"}, {"password", "p"}});
  platform::advance_clock_ms(10);
  save({{"title", "a_b"}, {"password", "p"}, {"username", "bank"}});
  struct Case {
    Json args;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {Json::object(), {"a_b", "Bank", "Mail 500"}},
      {{{"search", "   "}, {"category", ""}}, {"a_b", "Bank", "Mail 500"}},
      {{{"category", "Work"}}, {"Mail 500"}},
      {{{"category", " Work"}}, {}},
      {{{"category", "work"}}, {}},
      {{{"search", " BANK "}}, {"Bank"}},  // the website and title match; the username is never searched
      {{{"search", "EXAMPLE"}}, {"Bank"}},
      {{{"search", "50%"}}, {"Mail 500"}},
      {{{"search", "l_5"}}, {"Mail 500"}},
  };
  for (const Case& c : cases) EXPECT_EQ(titles(c.args), c.titles) << c.args.dump();
}

TEST_F(VaultCommands, RecentEntriesAreThoseUsedLatestWithinTheClampedLimit) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 22; ++i) ids.push_back(save({{"title", "t" + std::to_string(i)}, {"password", "p"}}));
  auto recent = [&](Json args) { return Json::parse(call("get_recent_password_entries", args)->dump()); };
  EXPECT_TRUE(recent(Json::object()).empty());
  for (auto id : ids) {
    ASSERT_TRUE(call("copy_password_entry", {{"id", id}}));
    platform::advance_clock_ms(1);
  }
  EXPECT_EQ(recent(Json::object()).size(), 5u);
  EXPECT_EQ(recent({{"limit", 0}}).size(), 1u);
  EXPECT_EQ(recent({{"limit", -3}}).size(), 1u);
  EXPECT_EQ(recent({{"limit", 100}}).size(), 20u);
  EXPECT_EQ(recent({{"limit", 2}})[0]["id"], ids.back());
}

TEST_F(VaultCommands, DeleteAndClear) {
  const auto id = save({{"title", "t"}, {"password", "p"}});
  EXPECT_EQ(call("delete_password_entry", {{"id", 0}}).error(), "条目 id 无效");
  EXPECT_EQ(call("get_password_entry", {{"id", -1}}).error(), "条目 id 无效");
  EXPECT_EQ(*call("delete_password_entry", {{"id", id}}), true);
  EXPECT_EQ(*call("delete_password_entry", {{"id", id}}), false);
  EXPECT_TRUE(call("get_password_entry", {{"id", id}})->is_null());
  EXPECT_TRUE(events("passwords-data-cleared").empty());

  save({{"title", "t2"}, {"password", "p"}});
  for (int round = 0; round < 2; ++round) {  // an empty vault clears and announces too
    auto cleared = call("clear_password_entries");
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_TRUE(cleared->is_null());
    EXPECT_EQ(events("passwords-data-cleared"), std::vector<Json>{nullptr});
  }
  EXPECT_EQ(query_i64(db(), "SELECT COUNT(*) FROM password_entries"), 0);
}

TEST_F(VaultCommands, AFailedClearKeepsEveryRowAndAnnouncesNothing) {
  save({{"title", "t"}, {"password", "p"}});
  exec(db(), "CREATE TRIGGER keep BEFORE DELETE ON password_entries BEGIN SELECT RAISE(ABORT, 'kept'); END");
  auto cleared = call("clear_password_entries");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "数据库错误: kept");
  EXPECT_EQ(query_i64(db(), "SELECT COUNT(*) FROM password_entries"), 1);
  EXPECT_TRUE(events("passwords-data-cleared").empty());
}

}  // namespace
}  // namespace vexlo
