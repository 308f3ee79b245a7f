/*
 * Drives save_settings and reset_all_settings through run_command on an app whose machine is
 * simulated in a temporary folder. The record in memory, settings.json, the shortcut registrations
 * and the settings-changed event have to move together, so a refused patch must leave them as they
 * were. events() hands out what has arrived since it was last asked, which is why a call with an
 * ignored result clears the list for later checks.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "app/dispatch.hpp"
#include "core/settings.hpp"
#include "app/settings_commands.hpp"
#include "core/settings_snapshot.hpp"
#include "clipboard/clipboard_fixture.hpp"
#include "clipboard/hotkeys.hpp"
#include "desktop/registry.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/token_sim.hpp"
#include "scoped_test_env.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;

class SettingsApply : public test::ClipboardApp {
 protected:
  void SetUp() override {
    // Autostart, the compatibility flag and the account checks work on a machine of this test's own.
    env_.set("VEXLO_SIM_ROOT", (machine_.path() / "machine").string());
    // The token state outlives a fixture, so it goes back to its default here and again in
    // TearDown.
    sim::set_token_state({});
    sim::reset_machine();
    test::ClipboardApp::SetUp();
    ASSERT_TRUE(register_hotkeys(app(), AppSettings{}, false));
    events("settings-changed");
  }
  // The name must be one that find_command knows, because its result is dereferenced at once.
  CommandResult call(const std::string& command, const Json& payload = Json::object()) {
    return run_command(*find_command(command), payload, CommandContext{app(), "main"});
  }
  CommandResult save(const Json& patch) { return call("save_settings", Json{{"settings", patch}}); }
  // A set makes comparisons independent of order. Entries are in the service's own spelling: Alt+Q
  // appears as alt+KeyQ.
  std::set<std::string> registered() {
    auto list = app().shortcuts().registered();
    return {list.begin(), list.end()};
  }
  void TearDown() override {
    test::ClipboardApp::TearDown();
    sim::set_token_state({});
  }

  // Declared before env_ and so destroyed after it: VEXLO_SIM_ROOT gets its old value back before
  // the folder goes.
  testing_support::TempFolder machine_;
  testing_support::ScopedEnv env_;
};

TEST_F(SettingsApply, RefusedPatchesChangeNothing) {
  struct Case {
    Json patch;
    std::string error;
  };
  const std::string https_error =
      "BusinessError: 更新地址需使用 HTTPS，请改用 https:// 地址（明文 HTTP 下校验值与安装包可被同时替换）";
  const Case cases[] = {
      {5, "BusinessError: 设置参数必须是对象"},
      {Json::array({1}), "BusinessError: 设置参数必须是对象"},
      {{{"updateUrl", "http://updates.example/"}}, https_error},
      {{{"updateUrl", "ftp"}}, https_error},
      {{{"updateUrl", "https://"}}, "BusinessError: 更新地址格式无效，请填写完整地址（如 https://example.com/updates/）"},
      {{{"theme", "dark"}, {"notesHotkey", " alt+v "}},
       "BusinessError: 快捷键冲突：面板快捷键 与 便签快捷键 都使用了  alt+v "},
      {{{"quickPasteEnabled", false}, {"quickPasteHotkeys", {"", "", "Ctrl+Alt+1"}}},
       "BusinessError: 快捷键冲突：快速粘贴第 3 条 与 置顶粘贴第 1 条 都使用了 Ctrl+Alt+1"},
  };
  auto before = registered();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch.dump());
    auto result = save(c.patch);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(snapshot_settings(state()), AppSettings{});
    // No save has succeeded yet, so a file here could only come from the refused patch.
    EXPECT_FALSE(std::filesystem::exists(state().settings_path));
    EXPECT_EQ(registered(), before);
  }
  EXPECT_TRUE(events("settings-changed").empty());
}

TEST_F(SettingsApply, AShortcutTheServiceRefusesRestoresThePreviousRegistrations) {
  auto before = registered();
  struct Case {
    Json patch;
    std::string error;
  };
  // Ctrl+Bogus follows three usable entries, so a refusal late in the list must not leave the list
  // half registered. Control+1 is Ctrl+1 spelled otherwise.
  const Case cases[] = {
      {{{"quickPasteHotkeys", {"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+Bogus"}}}, "快捷键格式无效：Ctrl+Bogus"},
      {{{"quickPasteHotkeys", {"Ctrl+1", "Control+1"}}},
       "BusinessError: 快捷键冲突：快速粘贴第 2 条 与其他设置使用了 Control+1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch.dump());
    auto result = save(c.patch);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(registered(), before);
    EXPECT_EQ(state().hotkey_actions.snapshot().size(), before.size());
    EXPECT_FALSE(std::filesystem::exists(state().settings_path));
  }
}

TEST_F(SettingsApply, AFailedFileSaveKeepsTheRecordAndTheShortcuts) {
  auto before = registered();
  // The temporary file cannot be created where a folder of that name stands.
  std::filesystem::create_directories(state().data_dir / "settings.json.tmp");
  auto result = save({{"hotkey", "Alt+Q"}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("写入设置失败: ")) << result.error();
  EXPECT_EQ(registered(), before);
  EXPECT_EQ(snapshot_settings(state()).hotkey, "Alt+V");
  EXPECT_TRUE(events("settings-changed").empty());
}

TEST_F(SettingsApply, ASavedChangeIsStoredRegisteredAndAnnounced) {
  // The address is trimmed. The skipped version and the time of the last check are not taken from
  // a patch: they come back as "" and 0.
  auto result = save({{"hotkey", "Alt+Q"},
                      {"updateUrl", "  https://mirror.example/clipboard/ "},
                      {"skippedUpdateVersion", "9.9.9"},
                      {"lastUpdateCheckAt", 77}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["hotkey"], "Alt+Q");
  EXPECT_EQ((*result)["updateUrl"], "https://mirror.example/clipboard/");
  EXPECT_EQ((*result)["skippedUpdateVersion"], "");
  EXPECT_EQ((*result)["lastUpdateCheckAt"], 0);
  EXPECT_EQ(snapshot_settings(state()).hotkey, "Alt+Q");
  EXPECT_EQ(load_settings(state().settings_path), snapshot_settings(state()));
  EXPECT_TRUE(registered().contains("alt+KeyQ"));
  EXPECT_FALSE(registered().contains("alt+KeyV"));
  EXPECT_EQ(events("settings-changed").size(), 1u);

  // An empty address switches the update source off.
  ASSERT_TRUE(save({{"updateUrl", ""}}));
  EXPECT_EQ(snapshot_settings(state()).update_url, "");
}

TEST_F(SettingsApply, LoweringTheLimitTrimsTheOldestEntries) {
  for (int i = 0; i < 300; ++i) test::insert_history(db(), "entry " + std::to_string(i), "text", 1'000'000 + i);
  events("clipboard-cleaned");
  ASSERT_TRUE(save({{"maxItems", 100}}));
  EXPECT_EQ(test::query_i64(db(), "SELECT COUNT(*) FROM clipboard_history"), 100);
  // Entries 0 to 199 go and 200 to 299 stay, so the oldest time left is 1,000,200.
  EXPECT_EQ(test::query_i64(db(), "SELECT MIN(created_at) FROM clipboard_history"), 1'000'000 + 200);
  EXPECT_EQ(events("clipboard-cleaned").size(), 1u);
  ASSERT_TRUE(save({{"maxItems", 500}}));
  EXPECT_TRUE(events("clipboard-cleaned").empty());
}

TEST_F(SettingsApply, ResetKeepsTheSkippedVersionAndRunAsAdminForANonAdminRollsBack) {
  {
    // The block releases the lock before the command runs on the same settings. The skipped
    // version is written directly because save_settings ignores it.
    auto current = state().settings.lock();
    current->skipped_update_version = "2.0.0";
    current->theme = "dark";
  }
  auto reset = call("reset_all_settings");
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ((*reset)["skippedUpdateVersion"], "2.0.0");
  EXPECT_EQ((*reset)["theme"], "system");

  // The simulated account is no administrator.
  auto result = save({{"runAsAdmin", true}, {"theme", "mint"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "BusinessError: 当前 Windows 账户不是管理员账户：以管理员运行需要切换到其他账户，暂不支持");
  auto after = snapshot_settings(state());
  EXPECT_FALSE(after.run_as_admin);
  EXPECT_EQ(after.theme, "system");
  // The file must not hold the refused choice either, or the next load would bring it back.
  EXPECT_FALSE(load_settings(state().settings_path).run_as_admin);
  EXPECT_TRUE(registered().contains("alt+KeyV"));
}

TEST_F(SettingsApply, AutostartWaitsForTheElevatedCopyWhileThisOneIsNotElevated) {
  // Written straight to the file and the record, since a save would be refused by the account
  // check.
  AppSettings elevated_wanted;
  elevated_wanted.run_as_admin = true;
  ASSERT_TRUE(save_settings_file(state().settings_path, elevated_wanted));
  *state().settings.lock() = elevated_wanted;

  auto result = save({{"autoStart", true}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(load_settings(state().settings_path).auto_start);
  EXPECT_FALSE(reg_read_string(Hive::CurrentUser, kRunKey, "Vexlo"));

  // Switched off again, an unelevated copy writes its own Run value.
  ASSERT_TRUE(save({{"runAsAdmin", false}}));
  // This patch does not mention autoStart: the choice stored by the earlier save takes effect now.
  EXPECT_TRUE(reg_read_string(Hive::CurrentUser, kRunKey, "Vexlo"));
}

TEST_F(SettingsApply, ASaveOverAnUnusableFileBuildsOnTheRecordInMemory) {
  namespace fs = std::filesystem;
  const fs::path file = state().settings_path;
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  // Opening a FIFO for reading waits for a writer, so a save that opened it blindly would hang.
  // The last file is 2 MiB of spaces before a valid {}, so its size alone makes it unusable.
  const Case cases[] = {
      {"missing", [&] { fs::remove(file); }},
      {"not a regular file", [&] { fs::remove(file), ::mkfifo(file.c_str(), 0600); }},
      {"not JSON", [&] { std::ofstream(file) << "{\"maxItems\": "; }},
      {"not an object", [&] { std::ofstream(file) << "[1]"; }},
      {"too large", [&] { std::ofstream(file) << std::string(2 << 20, ' ') << "{}"; }},
  };
  int max_items = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new value for each case, 101 to 105, so that one left over from an earlier round cannot
    // pass.
    ++max_items;
    ASSERT_TRUE(save({{"maxItems", max_items}, {"theme", "dark"}}));
    c.damage();
    if (std::string_view(c.name) == "not a regular file") {
      ASSERT_FALSE(fs::is_regular_file(file));
    }
    auto result = save({{"previewFontSize", 15}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["maxItems"], max_items);
    EXPECT_EQ((*result)["theme"], "dark");
    AppSettings stored = load_settings(file);
    EXPECT_EQ(stored.max_items, max_items);
    EXPECT_EQ(stored.theme, "dark");
    EXPECT_EQ(snapshot_settings(state()), stored);
  }
}

}  // namespace
}  // namespace vexlo
