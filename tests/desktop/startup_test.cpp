#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_icon.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "app/setup.hpp"
#include "desktop/desktop_fixture.hpp"
#include "desktop/panel.hpp"
#include "platform/sim/machine.hpp"
#include "storage/storage_fixture.hpp"
#include "support/running_app.hpp"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::DesktopApp;
using test::eventually;
using test::FakeDesktopClock;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_log_dir_for_tests();
    env.set("LOCALAPPDATA", (home.path() / "local").string())
        .set("VEXLO_DISABLE_LEGACY_CLEANUP", "")
        .unset("VEXLO_PORTABLE_DIR")
        .unset("PORTABLE_EXECUTABLE_DIR")
        .unset("PORTABLE_EXECUTABLE_FILE");
  }
  void TearDown() override { reset_log_dir_for_tests(); }

  std::expected<void, std::string> start(const std::vector<std::string>& args) {
    std::expected<void, std::string> result;
    app.handle().run_on_ui_and_wait([&] { result = setup_app_with_args(app.handle(), args); });
    return result;
  }
  std::filesystem::path data_dir() const { return home.path() / "local" / "Vexlo" / "data"; }
  std::string log_text() const {
    return testing_support::read_file_text(data_dir() / "logs" / ("app-" + today_date_string() + ".log"));
  }
  fw::WindowPtr main() const { return app.handle().get_window("main"); }
  bool has_sleep(std::int64_t ms) {
    auto sleeps = clock.sleeps();
    return std::find(sleeps.begin(), sleeps.end(), ms) != sleeps.end();
  }

  testing_support::TempFolder home;
  testing_support::ScopedEnv env;
  FakeDesktopClock clock;
  DesktopApp app{false};
};

TEST_F(StartupTest, AFreshStartLogsInOrderBuildsTheHiddenPanelAndTheTrayThenShowsThePanel) {
  ASSERT_TRUE(start({"vexlo"}).has_value());
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "clipboard.db"));
  ASSERT_TRUE(eventually([&] { return main() && main()->is_visible().value_or(false); }));
  EXPECT_TRUE(has_sleep(300)) << "shown 300 ms after start";
  EXPECT_EQ(platform::foreground_window(), main()->native_handle()) << "with the focus";

  auto log = log_text();
  std::size_t at = 0;
  for (const char* line : {"[INFO] 应用启动，日志系统就绪", "[INFO] [panel] 开始创建主面板窗口",
                           "[INFO] [panel] 主面板窗口创建完成 hwnd=Ok(", "visible=Ok(false)",
                           "[INFO] [panel] show_main focus=true tab=None"}) {
    auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }

  auto tray = app.handle().tray().state();
  EXPECT_EQ(tray["tooltip"], "Vexlo");
  EXPECT_TRUE(tray["visible"].get<bool>());
  std::vector<std::string> ids;
  for (auto& item : tray["items"]) ids.push_back(item["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"toggle", "notes", "settings", "diagnose", "report", "update", "quit"}));
  EXPECT_EQ(tray["items"][0]["text"], "显示 / 隐藏窗口");
  ASSERT_TRUE(tray["icon"].is_object()) << "the tray shows the application icon";
  EXPECT_EQ(tray["icon"]["size"], 32);
  EXPECT_EQ(application_icon(32)->png.substr(1, 3), "PNG");
}

TEST_F(StartupTest, AHiddenStartShowsNothingUntilToggledOrStartedAgain) {
  auto editor = app.foreign(999);
  ASSERT_TRUE(start({"vexlo", "--hidden"}).has_value());
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(main());
  EXPECT_FALSE(main()->is_visible().value());
  EXPECT_FALSE(has_sleep(300));

  // The tray's toggle shows the panel without taking the focus, and hides it again.
  ASSERT_TRUE(app.handle().tray().click_item("toggle").has_value());
  EXPECT_TRUE(main()->is_visible().value());
  EXPECT_EQ(platform::foreground_window(), editor);
  auto& tray = app.handle().tray();
  ASSERT_TRUE(tray.button_event({fw::TrayClick::Left, fw::TrayButtonState::Down}).has_value());
  EXPECT_TRUE(main()->is_visible().value()) << "pressing the left button does nothing until it is released";
  ASSERT_TRUE(tray.button_event({fw::TrayClick::Left, fw::TrayButtonState::Up}).has_value());
  EXPECT_FALSE(main()->is_visible().value());
  EXPECT_FALSE(tray.state()["menu_open"].get<bool>()) << "a left click opens no menu";
  ASSERT_TRUE(tray.click(fw::TrayClick::Double).has_value());
  ASSERT_TRUE(tray.click(fw::TrayClick::Right).has_value());
  EXPECT_FALSE(main()->is_visible().value()) << "a right click only opens the menu";
  EXPECT_TRUE(tray.state()["menu_open"].get<bool>());

  // A second start without --hidden shows the hidden panel without the focus.
  show_main_panel_now(app.handle(), false, std::nullopt);
  EXPECT_TRUE(main()->is_visible().value());
  EXPECT_EQ(platform::foreground_window(), editor);
  EXPECT_FALSE(app.handle().state<AppState>()->panel_armed.load());
}

TEST_F(StartupTest, ATrayFailureLeavesTheProgramRunningAndACompletedUpdateIsAnnounced) {
  testing_support::write_file_text(data_dir() / "pending-update-install.json", R"({"version":"2.1.0"})");
  app.handle().tray().fail_next_build("no notification area");
  ASSERT_TRUE(start({"vexlo", "--hidden"}).has_value());
  EXPECT_FALSE(app.handle().tray().state()["visible"].get<bool>());
  EXPECT_NE(log_text().find("[WARN] [tray] 托盘创建失败，将以无托盘模式运行: no notification area"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "pending-update-install.json"));
  auto shown = app.handle().notifications().state();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "更新完成");
  EXPECT_EQ(shown[0]["body"], "已成功更新到 v2.1.0，应用已重新启动。");
  EXPECT_EQ(app.handle().state<AppState>()->pending_update_success.snapshot(), "2.1.0");
}

TEST_F(StartupTest, RowsStoredAsInvalidUtf8AreListedFoundAndLeftAsStored) {
  // Another writer's rows (an earlier edition, a merged file, a user's tool): bytes that are not
  // UTF-8 inside plain text, and a sequence cut at the end. Each is read with one U+FFFD per
  // invalid sequence; the history row has no search keys yet, so the start makes them.
  struct Case {
    const char* table;
    const char* column;
    std::string stored;
    const char* list;  // the command that lists the row; the answer's first row is it
    const char* member;
    std::string shown;
  };
  const Case cases[] = {
      {"clipboard_history", "content", "alpha\xFF\xFE" "beta 中文", "get_clipboard_history", "content",
       "alpha\uFFFD\uFFFDbeta 中文"},
      {"clipboard_history", "preview", "alpha\xE4\xB8", "get_clipboard_history", "preview", "alpha\uFFFD"},
      {"notes", "title", "便签\xFF", "get_notes", "title", "便签\uFFFD"},
      {"notes", "content", "正文\xC0 body", "get_notes", "content", "正文\uFFFD body"},
      {"snippets", "content", "snip\xFEpet", "get_snippets", "content", "snip\uFFFDpet"},
      {"snippet_groups", "name", "组\xFF", "get_snippet_groups", "name", "组\uFFFD"},
      {"favorite_groups", "name", "fav\xFF", "get_favorite_groups", "name", "fav\uFFFD"},
      {"note_folders", "name", "dir\xFE", "get_note_folders", "name", "dir\uFFFD"},
      {"password_entries", "title", "bank\xFF", "get_password_entries", "title", "bank\uFFFD"},
  };
  std::filesystem::create_directories(data_dir());
  {
    Database db = test::open_or_fail(data_dir());
    ASSERT_TRUE(db.execute("INSERT INTO clipboard_history (id, content, content_type, preview, created_at, "
                           "content_hash) VALUES (1, 'x', 'text', 'x', ?1, 'h')",
                           now_unix_ms()));
    test::exec(db, R"sql(
      INSERT INTO notes (id, title, content, created_at, updated_at) VALUES (1, 'x', 'x', 1, 1);
      INSERT INTO snippets (id, title, content, created_at, updated_at) VALUES (1, 't', 'x', 1, 1);
      INSERT INTO snippet_groups (id, name, created_at) VALUES (1, 'x', 1);
      INSERT INTO favorite_groups (id, name, created_at) VALUES (1, 'x', 1);
      INSERT INTO note_folders (id, name, created_at) VALUES (1, 'x', 1);
      INSERT INTO password_entries (id, title, username, password, notes, created_at, updated_at)
        VALUES (1, 'x', x'', x'01', x'', 1, 1);
    )sql");
    for (const Case& c : cases) {
      auto stored = db.execute(fmt::format("UPDATE {} SET {} = ?1 WHERE id = 1", c.table, c.column), c.stored);
      ASSERT_TRUE(stored) << stored.error();
    }
    test::exec(db, "DELETE FROM clipboard_search");
  }

  ASSERT_TRUE(start({"vexlo", "--hidden"}).has_value()) << log_text();
  auto call = [&](std::string_view name, const nlohmann::json& args) {
    auto answer = test::run_bound_command(app.handle(), name, args);
    EXPECT_TRUE(answer) << name << ": " << (answer ? "" : answer.error());
    return answer ? nlohmann::json::parse(answer->dump()) : nlohmann::json();
  };
  for (const Case& c : cases) {
    auto answer = call(c.list, nlohmann::json::object());
    ASSERT_EQ(answer.size(), 1u) << c.list;
    EXPECT_EQ(answer[0][c.member], c.shown) << c.table << "." << c.column;
  }
  // The history page's answer text, written apart from the JSON, carries the same row.
  auto text = run_command_text(*find_command("get_clipboard_history"), nlohmann::json::object(),
                               CommandContext{app.handle(), "main"});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(nlohmann::json::parse(text->join_wiping())[0]["content"], cases[0].shown);

  // Found by its valid parts: the text, the pinyin and initials keys made at the start, the type.
  for (const char* search : {"beta", "zhongwen", "zw"}) {
    auto found = call("get_clipboard_history", {{"options", {{"search", search}, {"typeFilter", "text"}}}});
    EXPECT_EQ(found.size(), 1u) << search;
  }
  EXPECT_EQ(call("get_password_entries", {{"search", "bank"}}).size(), 1u);
  call("open_preview", {{"recordId", 1}});
  EXPECT_EQ(call("get_preview_state", nlohmann::json::object())["record"]["content"], cases[0].shown);
  call("open_snippet_preview", {{"snippetId", 1}});
  EXPECT_EQ(call("get_preview_state", nlohmann::json::object())["record"]["content"], cases[4].shown);

  Database file = test::open_raw(data_dir() / "clipboard.db");
  for (const Case& c : cases) {
    EXPECT_TRUE(test::holds_bytes(file, c.table, c.column, 1, c.stored)) << c.table << "." << c.column;
  }
}

// A start that cannot go on says why in a message box that names what failed and today's log; it does
// not end unseen, start after start. A history file that is no database is left exactly as it was.
TEST_F(StartupTest, AFailedStartShowsWhyAndLeavesTheHistoryFileAsItWas) {
  const auto db_file = data_dir() / "clipboard.db";
  std::string damaged = "SQLite format 3";
  damaged.push_back('\0');
  damaged += std::string(4096, '\x5A');
  struct Case {
    const char* name;
    std::optional<std::string> file;  // the history file as found
    bool window_fails;
    std::vector<std::string> says;
  } cases[] = {
      {"a history file of text", std::string("not a database, but the user's file\n"), false,
       {"无法打开历史数据库 " + db_file.string(), "该文件未被改动"}},
      {"a damaged history file", damaged, false, {"无法打开历史数据库 " + db_file.string()}},
      {"no main window", std::nullopt, true, {"无法创建主面板", "WebView2 Runtime", "WebView2 unavailable"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data_dir());
    if (c.file) testing_support::write_file_text(db_file, *c.file);
    if (c.window_fails) app.handle().fail_next_window_builds("main", 1, "WebView2 unavailable");
    const auto boxes_before = sim::machine_log().message_boxes.size();
    EXPECT_FALSE(start({"vexlo", "--hidden"}).has_value());
    sim::Json boxes;
    {
      std::lock_guard lock(sim::machine_log().mutex);
      boxes = sim::machine_log().message_boxes;
    }
    ASSERT_EQ(boxes.size(), boxes_before + 1) << "one message box";
    const std::string text = boxes.back()["text"];
    EXPECT_EQ(boxes.back()["caption"], "Vexlo启动失败");
    for (const auto& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << text;
    EXPECT_NE(text.find("日志：" + (data_dir() / "logs" / ("app-" + today_date_string() + ".log")).string()),
              std::string::npos)
        << text;
    if (c.file) {
      EXPECT_EQ(testing_support::read_file_text(db_file), *c.file) << "the file is byte for byte as it was";
      EXPECT_FALSE(std::filesystem::exists(db_file.string() + "-wal"));
    }
  }
  EXPECT_NE(log_text().find("[ERROR] 创建主面板失败: WebView2 unavailable"), std::string::npos);
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

TEST_F(StartupTest, TraySettingsRemembersTheEditorAndOpensTheSettingsTab) {
  auto editor = app.foreign(999);
  ASSERT_TRUE(start({"vexlo", "--hidden"}).has_value());
  auto& host = *app.handle().inner();
  auto page = host.attach_page("main");
  ASSERT_TRUE(app.handle().tray().click_item("settings").has_value());
  auto event = page->pop(1s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->name, "navigate");
  EXPECT_EQ(event->data(), "\"settings\"");
  ASSERT_TRUE(eventually([&] { return platform::foreground_window() == main()->native_handle(); }));
  auto target = app.handle().state<AppState>()->focus_target.snapshot();
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->hwnd, editor);
  host.detach_page(page);
}

}  // namespace
}  // namespace vexlo
