/*
 * Checks how settings pass between JSON, AppSettings and settings.json. merge_settings_json lays a
 * patch over a base and corrects the result, save_settings_file writes the pretty text by way of a
 * temporary file, and load_settings reads it back, migrating old hotkeys and repairing entries
 * that cannot stand. The load tests look at three things together: the returned settings, the
 * files left in the folder and the warnings on stderr. Whether a load may rewrite the file depends
 * on the case, so the bytes on disk are compared as well.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "app/scoped_test_env.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::TempFolder;
// Function pointers, because a using declaration cannot give a function a shorter name.
constexpr auto read_file = testing_support::read_file_text;
constexpr auto write_file = testing_support::write_file_text;

// The expected file, compared byte for byte: order of keys, indent of two spaces, 92.0 with its
// fraction, no newline at the end. The default address is spliced in from default_update_url(), so
// changing that address needs no edit here, while a new setting or a new default does.
const std::string kDefaultFile = std::string(R"({
  "hotkey": "Alt+V",
  "clipboardHotkey": "Alt+1",
  "snippetsHotkey": "Alt+3",
  "favoritesHotkey": "Alt+2",
  "notesHotkey": "Alt+4",
  "passwordsHotkey": "Alt+5",
  "quickPasteEnabled": true,
  "quickPasteHotkeys": [
    "Ctrl+1",
    "Ctrl+2",
    "Ctrl+3",
    "Ctrl+4",
    "Ctrl+5"
  ],
  "pinnedPasteHotkeys": [
    "Ctrl+Alt+1",
    "Ctrl+Alt+2",
    "Ctrl+Alt+3"
  ],
  "summonPosition": "cursor",
  "maxItems": 500,
  "retainDays": 60,
  "theme": "system",
  "autoStart": false,
  "runAsAdmin": false,
  "updateUrl": ")") + default_update_url() + R"(",
  "autoUpdateCheck": true,
  "updateCheckInterval": "daily",
  "autoInstallUpdate": false,
  "skippedUpdateVersion": "",
  "lastUpdateCheckAt": 0,
  "winVTakeover": false,
  "maxPinnedItems": 3,
  "windowBgOpacity": 92.0,
  "notesLineHeight": 1.35,
  "protectPinnedFavoriteFiles": true,
  "confirmDeleteEnabled": true,
  "cursorAnchor": "topLeft",
  "previewWinWidth": 480,
  "previewWinHeight": 360,
  "previewFontSize": 13,
  "previewFontFamily": "Consolas",
  "previewLineHeight": 1.65,
  "previewDefaultWrap": true,
  "settingsVersion": 2
})";

// Each patch is merged over the defaults. A value of an unfitting type leaves the default in
// place, and a number outside the range moves to the nearest limit.
TEST(SettingsMerge, TakesOnlyFittingValuesAndClampsRanges) {
  struct Case {
    const char* patch;
    const char* key;
    json expected;
  };
  // lastUpdateCheckAt is held only by the limits of its 64-bit type: 18446744073709551615 and
  // 1e300 end at max, -1e300 at min, with no wrap-around.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // Integers lose their fraction towards zero before the range is applied: 300.9 gives 300, and
  // -7.9 becomes -7 and then 1. A boolean counts as 0 or 1 for an integer, so true for maxItems
  // becomes 1 and then 100, but it does not count for a real: windowBgOpacity stays 92.0 instead
  // of dropping to 20.0. A missing settingsVersion gives 0 and not the base's 2; otherwise an old
  // file without one would look current and miss its migration.
  const Case cases[] = {
      // integers
      {R"({"maxItems": 50})", "maxItems", 100},
      {R"({"maxItems": 99999})", "maxItems", 10000},
      {R"({"maxItems": 300.9})", "maxItems", 300},
      {R"({"maxItems": true})", "maxItems", 100},
      {R"({"maxItems": "300"})", "maxItems", 500},
      {R"({"maxItems": null})", "maxItems", 500},
      {R"({"maxItems": [300]})", "maxItems", 500},
      {R"({"retainDays": -7.9})", "retainDays", 1},
      {R"({"previewFontSize": 1e30})", "previewFontSize", 24},
      {R"({"lastUpdateCheckAt": 18446744073709551615})", "lastUpdateCheckAt", max},
      {R"({"lastUpdateCheckAt": 1e300})", "lastUpdateCheckAt", max},
      {R"({"lastUpdateCheckAt": -1e300})", "lastUpdateCheckAt", min},
      {R"({"lastUpdateCheckAt": -12.7})", "lastUpdateCheckAt", -12},
      {R"({"lastUpdateCheckAt": false})", "lastUpdateCheckAt", 0},
      {R"({"lastUpdateCheckAt": 1741300000000})", "lastUpdateCheckAt", 1741300000000},
      // reals
      {R"({"windowBgOpacity": true})", "windowBgOpacity", 92.0},
      {R"({"windowBgOpacity": 10})", "windowBgOpacity", 20.0},
      {R"({"windowBgOpacity": 55.5})", "windowBgOpacity", 55.5},
      {R"({"windowBgOpacity": "80"})", "windowBgOpacity", 92.0},
      {R"({"notesLineHeight": 3})", "notesLineHeight", 2.0},
      {R"({"previewLineHeight": 1})", "previewLineHeight", 1.2},
      // choices: exact, case included
      {R"({"theme": "Dark"})", "theme", "system"},
      {R"({"theme": "sakura"})", "theme", "sakura"},
      {R"({"previewFontFamily": "Arial"})", "previewFontFamily", "Consolas"},
      {R"({"previewFontFamily": "Cascadia Mono"})", "previewFontFamily", "Cascadia Mono"},
      {R"({"cursorAnchor": "bottomleft"})", "cursorAnchor", "topLeft"},
      {R"({"summonPosition": "remember"})", "summonPosition", "remember"},
      {R"({"updateCheckInterval": "yearly"})", "updateCheckInterval", "daily"},
      // texts: taken as they are
      {R"({"hotkey": " Ctrl+Space "})", "hotkey", " Ctrl+Space "},
      {R"({"hotkey": ""})", "hotkey", ""},
      {R"({"hotkey": 5})", "hotkey", "Alt+V"},
      {R"({"updateUrl": "http://x"})", "updateUrl", "http://x"},
      // booleans: only true and false
      {R"({"autoStart": true})", "autoStart", true},
      {R"({"autoStart": 1})", "autoStart", false},
      {R"({"quickPasteEnabled": "false"})", "quickPasteEnabled", true},
      // lists keep the base's length
      {R"({"quickPasteHotkeys": ["F1"]})", "quickPasteHotkeys", {"F1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5"}},
      {R"({"quickPasteHotkeys": ["a", "b", "c", "d", "e", "f", "g"]})", "quickPasteHotkeys", {"a", "b", "c", "d", "e"}},
      {R"({"quickPasteHotkeys": [1, "F2"]})", "quickPasteHotkeys", {"Ctrl+1", "F2", "Ctrl+3", "Ctrl+4", "Ctrl+5"}},
      {R"({"quickPasteHotkeys": "F1"})", "quickPasteHotkeys", {"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5"}},
      {R"({"pinnedPasteHotkeys": [null, "P2"]})", "pinnedPasteHotkeys", {"Ctrl+Alt+1", "P2", "Ctrl+Alt+3"}},
      // the version comes from the JSON only
      {R"({})", "settingsVersion", 0},
      {R"({"settingsVersion": "2"})", "settingsVersion", 0},
      {R"({"settingsVersion": 1.9})", "settingsVersion", 1},
      {R"({"settingsVersion": 2})", "settingsVersion", 2},
      {R"([1, 2])", "settingsVersion", 0},
      // auto-install implies the scheduled check
      {R"({"autoInstallUpdate": true, "autoUpdateCheck": false})", "autoUpdateCheck", true},
      {R"({"autoInstallUpdate": false, "autoUpdateCheck": false})", "autoUpdateCheck", false},
  };
  for (const auto& c : cases) {
    // The result goes back to JSON so that a case can name its setting by the key used in the
    // file. JSON numbers compare by value, 92 equal to 92.0, so how a real is written is left to
    // the format test.
    json result = settings_to_json(merge_settings_json(json::parse(c.patch), default_settings()));
    EXPECT_EQ(result[c.key], c.expected) << c.patch;
  }
}

TEST(SettingsMerge, ClampsAndFixesValuesThatCameFromTheBase) {
  AppSettings base;
  base.max_items = 5;
  base.window_bg_opacity = 500;
  base.auto_install_update = true;
  base.auto_update_check = false;
  // The patch is empty, so the corrections must apply to the merged result and not just to members
  // of the patch: 5 rises to 100, 500 falls to 100.0, and auto-install switches the scheduled
  // check on.
  AppSettings merged = merge_settings_json(json::object(), base);
  EXPECT_EQ(merged.max_items, 100);
  EXPECT_EQ(merged.window_bg_opacity, 100.0);
  EXPECT_TRUE(merged.auto_update_check);
}

TEST(SettingsFile, WritesTheExactPrettyFormat) {
  TempFolder temp;
  fs::path path = settings_file_path(temp.path());
  ASSERT_TRUE(save_settings_file(path, default_settings()));
  EXPECT_EQ(read_file(path), kDefaultFile);
  // The text goes to settings.json.tmp first; a finished save leaves nothing under that name.
  EXPECT_FALSE(fs::exists(temp.path() / "settings.json.tmp"));

  AppSettings odd;
  // Quote, backslash, newline and control character must be escaped, while the Chinese character
  // stays as plain UTF-8.
  odd.hotkey = "a\"b\\c\n中\x01";
  odd.notes_line_height = 1.5;
  odd.window_bg_opacity = 20;
  // Without a version the key is left out altogether, not written as null, and previewDefaultWrap
  // becomes the last member, with no comma after it.
  odd.settings_version.reset();
  auto text = settings_file_text(odd);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\n  \"hotkey\": \"a\\\"b\\\\c\\n中\\u0001\",\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\n  \"windowBgOpacity\": 20.0,\n  \"notesLineHeight\": 1.5,\n"), std::string::npos);
  EXPECT_TRUE(text->ends_with("\n  \"previewDefaultWrap\": true\n}")) << *text;
  EXPECT_EQ(text->find("settingsVersion"), std::string::npos);
}

TEST(SettingsFile, SaveAndLoadRoundTripWithoutForeignKeys) {
  TempFolder temp;
  fs::path path = settings_file_path(temp.path());
  // Version 2 keeps the migration out, so this load has no reason to write.
  write_file(path, R"({"settingsVersion": 2, "theme": "mint", "legacyKey": 1})");
  AppSettings loaded = load_settings(path);
  EXPECT_EQ(loaded.theme, "mint");
  EXPECT_EQ(read_file(path), R"({"settingsVersion": 2, "theme": "mint", "legacyKey": 1})");  // not rewritten

  // Index 4 exists although the file names no list, because a merged list keeps the five entries
  // of the defaults.
  loaded.quick_paste_hotkeys[4] = "F5";
  loaded.notes_line_height = 1.1;
  loaded.last_update_check_at = 1741300000123;
  ASSERT_TRUE(save_settings_file(path, loaded));
  // The file is built from AppSettings alone, so a key it does not know is gone after the first
  // save.
  EXPECT_EQ(read_file(path).find("legacyKey"), std::string::npos);
  EXPECT_EQ(load_settings(path), loaded);
}

TEST(SettingsFile, SaveFailuresReportTheirStep) {
  TempFolder temp;
  // A save does not create the folder, so it already fails at writing the temporary file.
  auto missing_folder = save_settings_file(temp.path() / "no-such-folder" / "settings.json", default_settings());
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(missing_folder.error().starts_with("写入设置失败: ")) << missing_folder.error();

  // A folder with something in it cannot be replaced by a file. The temporary file is written in
  // full and the failure comes at the last step, hence the other message and the complete text
  // left in settings.json.tmp.
  fs::create_directories(temp.path() / "settings.json" / "occupied");
  auto blocked = save_settings_file(temp.path() / "settings.json", default_settings());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("保存设置失败: ")) << blocked.error();
  EXPECT_EQ(read_file(temp.path() / "settings.json.tmp"), kDefaultFile);
}

class SettingsLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_log_dir_for_tests(); }
  fs::path path() const { return settings_file_path(temp_.path()); }
  // Loads the file and puts what was written to stderr meanwhile into err. GoogleTest allows one
  // stderr capture at a time, so nothing may leave the function between the two capture calls.
  AppSettings load(std::string& err) {
    ::testing::internal::CaptureStderr();
    AppSettings settings = load_settings(path());
    err = ::testing::internal::GetCapturedStderr();
    return settings;
  }
  // The order of a directory listing is unspecified, so callers rely on the count, or on the name
  // when there is just one file.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(temp_.path())) out.push_back(entry.path().filename().string());
    return out;
  }
  TempFolder temp_;
};

TEST_F(SettingsLoadTest, MissingFileGivesDefaultsAndWritesNothing) {
  std::string err;
  EXPECT_EQ(load(err), default_settings());
  EXPECT_TRUE(names().empty());
}

TEST_F(SettingsLoadTest, UnparsableFilesAreSetAsideWhole) {
  // Several of these hold valid JSON and are refused for another reason: the second has a byte
  // order mark before {}, "{} {}" has a second value after the first, and the one with 1 MiB of
  // spaces is 1,048,578 bytes long.
  const std::string cases[] = {
      "{",
      "\xEF\xBB\xBF{}",
      R"({"theme": "dark",})",
      "{\"hotkey\": \"\xC4\xE3\xBA\xC3\"}",  // not UTF-8 (a legacy code page)
      "{} {}",
      std::string(1024 * 1024, ' ') + "{}",  // too large to be read
      "{\"theme\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}",  // nested too deep
  };
  for (const auto& content : cases) {
    // Removes the backup of the round before, so that the count below sees only this round's file.
    for (const auto& name : names()) fs::remove(temp_.path() / name);
    write_file(path(), content);
    // The clock is read on both sides of the load because the backup's name carries the time of
    // the load.
    std::int64_t before = now_unix_ms();
    std::string err;
    EXPECT_EQ(load(err), default_settings());
    std::int64_t after = now_unix_ms();

    auto files = names();
    // One file means that the original was moved aside and no new settings.json was written in its
    // place.
    ASSERT_EQ(files.size(), 1u) << content.substr(0, 40);
    const std::string& backup = files[0];
    ASSERT_TRUE(backup.starts_with("settings.corrupt-")) << backup;
    // "settings.corrupt-" is 17 characters long; stoll reads the digits after it and stops at
    // whatever follows them.
    std::int64_t stamp = std::stoll(backup.substr(17));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(read_file(temp_.path() / backup), content);
    EXPECT_NE(err.find("] [WARN] [settings] 设置文件已损坏，原文件备份为 " + (temp_.path() / backup).string() + "\n"),
              std::string::npos)
        << err;
  }
}

// Such a file parses, so it is not treated as damaged: the defaults are used, with no backup and
// no rewrite.
TEST_F(SettingsLoadTest, JsonThatIsNotAnObjectIsLeftAlone) {
  for (const std::string content : {"[1, 2]", "42", "\"text\"", "null"}) {
    write_file(path(), content);
    std::string err;
    EXPECT_EQ(load(err), default_settings());
    EXPECT_EQ(read_file(path()), content);
    EXPECT_EQ(names().size(), 1u);
  }
}

TEST_F(SettingsLoadTest, FirstLayoutHotkeysAreMigratedOnce) {
  struct Case {
    std::string version;  // the settingsVersion member, or empty for none
    bool migrates;
  };
  // A file migrates when its version comes out below 1. Null, false and the text "1" count as 0,
  // and 0.5 is cut to 0. Version 1 already has the new layout, and 3, higher than the 2 written
  // here, is left alone too.
  const Case cases[] = {
      {"", true}, {R"("settingsVersion": 0,)", true}, {R"("settingsVersion": null,)", true},
      {R"("settingsVersion": false,)", true}, {R"("settingsVersion": "1",)", true}, {R"("settingsVersion": 0.5,)", true},
      {R"("settingsVersion": 1,)", false}, {R"("settingsVersion": 3,)", false},
  };
  for (const auto& c : cases) {
    // The version text brings its own comma, so an empty one still gives valid JSON. The three
    // hotkeys hold their old values. Each is moved once, judged by what the file said: snippets go
    // from Alt+1 to Alt+3 and must not then move on to Alt+4 like notes.
    const std::string content =
        "{" + c.version + R"("clipboardHotkey": "Alt+9", "snippetsHotkey": "Alt+1", "notesHotkey": "Alt+3"})";
    write_file(path(), content);
    std::string err;
    AppSettings loaded = load(err);
    if (c.migrates) {
      EXPECT_EQ(loaded.clipboard_hotkey, "Alt+1") << content;
      EXPECT_EQ(loaded.snippets_hotkey, "Alt+3");
      EXPECT_EQ(loaded.notes_hotkey, "Alt+4");
      EXPECT_EQ(loaded.settings_version, 2);
      // The migrated settings are written back with version 2, so the next load finds nothing to
      // migrate.
      EXPECT_EQ(read_file(path()), *settings_file_text(loaded));
    } else {
      EXPECT_EQ(loaded.clipboard_hotkey, "Alt+9") << content;
      EXPECT_EQ(loaded.snippets_hotkey, "Alt+1");
      EXPECT_EQ(loaded.notes_hotkey, "Alt+3");
      EXPECT_EQ(read_file(path()), content);
    }
  }

  // Each hotkey moves only on its own old value.
  write_file(path(), R"({"snippetsHotkey": "Alt+7", "notesHotkey": "Alt+3"})");
  std::string err;
  AppSettings loaded = load(err);
  // The file has no clipboardHotkey, so this is the default. Alt+7 is not the old snippets value
  // and stays, while notes moves from Alt+3 to Alt+4.
  EXPECT_EQ(loaded.clipboard_hotkey, "Alt+1");
  EXPECT_EQ(loaded.snippets_hotkey, "Alt+7");
  EXPECT_EQ(loaded.notes_hotkey, "Alt+4");
}

// A hand-edited file whose quick-paste lists repeat a shortcut, or hold one that cannot be read, would
// make every later save fail on the conflict: such entries are dropped on load, each with a WARN.
TEST_F(SettingsLoadTest, RepeatedOrUnreadableListHotkeysAreDropped) {
  using Lists = std::pair<std::vector<std::string>, std::vector<std::string>>;  // quick, pinned
  // The first holder of a shortcut keeps it and a later one becomes an empty string, so the other
  // entries keep their positions. Single shortcuts rank before the lists, so alt+v gives way to
  // the panel's Alt+V; the quick list ranks before the pinned one, so " control+1 " gives way to
  // Ctrl+1. The warning counts entries from 1 and quotes the shortcut trimmed.
  struct Case {
    const char* name;
    std::string quick, pinned;  // the file's JSON arrays
    Lists loaded;
    std::vector<std::string> warned;  // parts of the WARN lines
  } cases[] = {
      {"a list repeating itself", R"(["Ctrl+1","Ctrl+1","Ctrl+3","Ctrl+4","Ctrl+5"])", R"(["Ctrl+Alt+1","Ctrl+Alt+2","Ctrl+Alt+3"])",
       {{"Ctrl+1", "", "Ctrl+3", "Ctrl+4", "Ctrl+5"}, {"Ctrl+Alt+1", "Ctrl+Alt+2", "Ctrl+Alt+3"}},
       {"快速粘贴第 2 条的快捷键 Ctrl+1 与其他快捷键重复"}},
      {"the same keys spelled otherwise, and a panel key", R"(["Ctrl+1","Ctrl+2","Ctrl+3","Ctrl+4","alt+v"])",
       R"(["Ctrl+Alt+1"," control+1 ","Ctrl+Alt+3"])",
       {{"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", ""}, {"Ctrl+Alt+1", "", "Ctrl+Alt+3"}},
       {"快速粘贴第 5 条的快捷键 alt+v 与其他快捷键重复", "置顶粘贴第 2 条的快捷键 control+1 与其他快捷键重复"}},
      {"an unreadable entry", R"(["Ctrl+1","Ctrl+2","Ctrl+3","Ctrl+4","Ctrl+Nope"])", R"(["Ctrl+Alt+1","","Ctrl+Alt+3"])",
       {{"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", ""}, {"Ctrl+Alt+1", "", "Ctrl+Alt+3"}},
       {"快速粘贴第 5 条的快捷键 Ctrl+Nope 无法识别"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Version 1 keeps the hotkey migration out of this test.
    write_file(path(), R"({"settingsVersion": 1, "quickPasteHotkeys": )" + c.quick + R"(, "pinnedPasteHotkeys": )" +
                           c.pinned + "}");
    std::string err;
    AppSettings loaded = load(err);
    EXPECT_EQ(Lists(loaded.quick_paste_hotkeys, loaded.pinned_paste_hotkeys), c.loaded);
    for (const auto& part : c.warned) EXPECT_NE(err.find("[WARN] [settings] 设置文件中" + part), std::string::npos) << err;
    EXPECT_EQ(loaded.hotkey, "Alt+V") << "single shortcuts stay";
  }
}

TEST_F(SettingsLoadTest, UpdateAddressMustBeHttps) {
  struct Case {
    std::string url;
    bool replaced;
  };
  // The scheme may be in capitals, but the address must begin with it: a leading space, which a
  // save through the command trims, is enough for a replacement here. An empty address means no
  // update source and is kept.
  const Case cases[] = {
      {"http://example.com/clipboard/", true},
      {" https://example.com/clipboard/", true},
      {"https:/", true},
      {"ftp://example.com", true},
      {"HTTPS://EXAMPLE.COM/clipboard/", false},
      {"https://example.com/clipboard/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const std::string content = R"({"settingsVersion": 1, "updateUrl": )" + json(c.url).dump() + "}";
    write_file(path(), content);
    std::string err;
    AppSettings loaded = load(err);
    if (c.replaced) {
      EXPECT_EQ(loaded.update_url, default_update_url()) << c.url;
      EXPECT_NE(err.find("] [WARN] [settings] 更新地址 " + c.url + " 不是 HTTPS，已回退默认地址\n"), std::string::npos)
          << err;
      EXPECT_EQ(loaded.settings_version, 1);  // the repair keeps the file's version
      // The default address is written back, so the warning does not return with the next load.
      EXPECT_EQ(read_file(path()), *settings_file_text(loaded));
    } else {
      EXPECT_EQ(loaded.update_url, c.url);
      // An accepted address causes no output at all, and the file keeps its own bytes instead of
      // being rewritten in the pretty format.
      EXPECT_EQ(err, "");
      EXPECT_EQ(read_file(path()), content);
    }
  }
}

}  // namespace
}  // namespace vexlo
