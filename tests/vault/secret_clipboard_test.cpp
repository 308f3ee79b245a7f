#include <gtest/gtest.h>

#include "clipboard/writer.hpp"
#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/windows.hpp"
#include "vault_fixture.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;
using test::exec;
using test::query_i64;
using test::query_texts;

class SecretClipboard : public test::VaultApp {
 protected:
  void SetUp() override {
    test::VaultApp::SetUp();
    id_ = save({{"title", "Mail"}, {"username", "me@example.com"}, {"password", "s3cret"}});
    empty_ = save({{"title", "No user"}, {"password", "only"}});
  }
  void TearDown() override {
    for (auto hwnd : foreign_) platform::destroy_window(hwnd);
    test::VaultApp::TearDown();
  }
  // The clipboard's format names and the text, as another program would see them.
  Json clipboard() {
    auto state = sim::clipboard_state();
    Json names = Json::array();
    for (auto& f : state["formats"]) names.push_back(f["name"]);
    return names;
  }
  std::optional<std::uint32_t> mark() { return state().sensitive_clipboard.lock()->sequence; }
  platform::Hwnd add_editor() {
    platform::WindowInfo info;
    info.pid = 999;
    info.title = "Editor";
    info.visible = true;
    info.rect = {100, 100, 900, 700};
    auto hwnd = platform::create_window(info);
    foreign_.push_back(hwnd);
    return hwnd;
  }

  std::int64_t id_ = 0;
  std::int64_t empty_ = 0;
  std::vector<platform::Hwnd> foreign_;
};

TEST_F(SecretClipboard, ACopyIsSensitiveOwnAndMarksTheEntryUsed) {
  platform::advance_clock_ms(1000);
  ASSERT_TRUE(call("copy_password_field", {{"id", id_}, {"field", "username"}}));
  EXPECT_EQ(clipboard(), (Json{"ExcludeClipboardContentFromMonitorProcessing", "CF_UNICODETEXT"}));
  const auto seq = platform::clipboard_sequence_number();
  EXPECT_EQ(mark(), seq);
  EXPECT_EQ(state().self_write_guard.lock()->seq, seq);
  EXPECT_GT(last_used_at(id_), 0);
  auto recent = call("get_recent_password_entries", Json::object());
  EXPECT_EQ((*recent)[0]["id"], id_);

  // The password, twice in a row: only the later write may be cleared by its own timer.
  ASSERT_TRUE(call("copy_password_entry", {{"id", id_}}));
  clear_sensitive_clipboard(state(), true, seq);
  EXPECT_EQ(clipboard().size(), 2u);
  clear_sensitive_clipboard(state(), true, *mark());
  EXPECT_TRUE(clipboard().empty());
  EXPECT_FALSE(mark());
}

TEST_F(SecretClipboard, TheClearLeavesWhatSomeoneElseCopiedSince) {
  ASSERT_TRUE(call("copy_password_field", {{"id", id_}, {"field", "password"}}));
  const auto seq = *mark();
  ASSERT_TRUE(sim::other_program_copy_text("the user's own text"));
  clear_sensitive_clipboard(state(), true, seq);
  EXPECT_EQ(clipboard(), Json{"CF_UNICODETEXT"});
  EXPECT_FALSE(mark());
}

TEST_F(SecretClipboard, RefusedCopiesLeaveTheClipboardAndTheEntryAlone) {
  ASSERT_TRUE(sim::other_program_copy_text("before"));
  const auto seq = platform::clipboard_sequence_number();
  struct Case {
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"id", id_}, {"field", "Password"}}, "BusinessError: 密码字段参数无效"},
      {{{"id", id_}, {"field", "notes"}}, "BusinessError: 密码字段参数无效"},
      {{{"id", 0}, {"field", "password"}}, "条目 id 无效"},
      {{{"id", 999}, {"field", "password"}}, "BusinessError: 密码条目不存在或已被删除"},
      {{{"id", empty_}, {"field", "username"}}, "BusinessError: 该条目没有用户名"},
  };
  for (const Case& c : cases) {
    auto copied = call("copy_password_field", c.args);
    ASSERT_FALSE(copied) << c.args.dump();
    EXPECT_EQ(copied.error(), c.error);
  }
  exec(db(), "UPDATE password_entries SET password = x'' WHERE id = " + std::to_string(empty_));
  EXPECT_EQ(call("copy_password_entry", {{"id", empty_}}).error(), "BusinessError: 该条目没有密码");
  EXPECT_EQ(platform::clipboard_sequence_number(), seq);
  EXPECT_EQ(last_used_at(id_) + last_used_at(empty_), 0);
}

TEST_F(SecretClipboard, PasteTypesThePasswordIntoTheWindowTheUserCameFrom) {
  const auto editor = add_editor();
  platform::set_foreground_window(editor);
  state().focus_target.lock()->emplace(FocusTarget{editor, 999});
  ASSERT_TRUE(main_->show());

  auto pasted = call("paste_password_entry", {{"id", id_}});
  ASSERT_TRUE(pasted) << pasted.error();
  auto pastes = sim::pastes_state();
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_EQ(pastes[0]["hwnd"], editor);
  EXPECT_EQ(pastes[0]["text"], "s3cret");
  EXPECT_EQ(mark(), platform::clipboard_sequence_number());
  EXPECT_GT(last_used_at(id_), 0);
  EXPECT_TRUE(history_contents().empty());
}

TEST_F(SecretClipboard, AFailedPasteLeavesTheSecretMarkedButTheEntryUnused) {
  const auto editor = add_editor();
  state().focus_target.lock()->emplace(FocusTarget{editor, 999});
  ASSERT_TRUE(main_->show());
  platform::destroy_window(editor);

  auto pasted = call("paste_password_entry", {{"id", id_}});
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "BusinessError: 无法定位粘贴目标：目标应用可能已关闭或拒绝切换焦点");
  EXPECT_TRUE(sim::pastes_state().empty());
  EXPECT_TRUE(mark());
  EXPECT_EQ(last_used_at(id_), 0);
  EXPECT_EQ(call("paste_password_entry", {{"id", 999}}).error(), "BusinessError: 密码条目不存在或已被删除");
}

}  // namespace
}  // namespace vexlo
