#include "legacy/cleanup.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/desktop_clock.hpp"
#include "legacy/installs.hpp"
#include "legacy/legacy_test_support.hpp"
#include "legacy/leftovers.hpp"
#include "legacy/startup_migration.hpp"
#include "platform/process.hpp"
#include "storage/schema.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file_text;
using testing_support::write_file_text;

constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

class LegacyCleanupTest : public test::SimMachineTest {
 protected:
  fs::path local() { return env_folder("LOCALAPPDATA"); }
  // An installed earlier edition with its uninstaller, registered per user.
  fs::path plant_install(Hive hive, const std::string& key_name, const fs::path& folder) {
    write_file_text(folder / "Morlind.exe", "");
    write_file_text(folder / "Uninstall Morlind.exe", "");
    auto saved = sim::token_state();
    sim::set_token_state({.elevated = true});
    std::string key = std::string(kUninstall) + "\\" + key_name;
    EXPECT_TRUE(reg_write_string(hive, key, "UninstallString", "\"" + (folder / "Uninstall Morlind.exe").string() + "\" /currentuser"));
    EXPECT_TRUE(reg_write_string(hive, key, "DisplayName", "Morlind"));
    EXPECT_TRUE(reg_write_string(hive, key, "DisplayVersion", "1.2.3"));
    sim::set_token_state(saved);
    return folder;
  }
};

TEST(LegacyLeftovers, RemovesWhatTheEditionWroteAndNothingElse) {
  testing_support::TempFolder temp;
  const std::vector<std::string> legacy = {"clipboard-data.json", "images/a.png", "helper.json", "tray.png",
                                           "Settings.JSON.Corrupt.2", "settings.json.corrupt", "logs/helper-2024-05-01.log",
                                           "logs/LogsHelper-x.txt", "LogsHelper-1.log"};
  // Files the edition did not write, also inside the folders it kept its own files in.
  const std::vector<std::string> spared_always = {"my-settings.json.corrupt", "images.txt", "helper.json.d/x",
                                                  "settings.json.corrupt-old/x", "images/holiday.jpg", "bin/tool.exe",
                                                  "thumbs/t.png", "updates/u.bin", "logs/my-notes.log"};
  const std::vector<std::string> own = {"settings.json", "pending-update-install.json", "preview-cache/剪贴板图片-3.png",
                                        "logs/app-2024-05-01.log", "logs/app-2024-05-01.log.1"};
  for (bool keep : {true, false}) {
    fs::path folder = temp.path() / (keep ? "current" : "old");
    for (const auto& list : {legacy, spared_always, own})
      for (const auto& name : list) write_file_text(folder / name, "x");
    write_file_text(folder / "settings.json", R"({"maxItems": 300})");
    write_file_text(folder / "clipboard-data.json", R"({"records": [{"content_type": "image", "image_file": "images/a.png"}]})");
    remove_legacy_leftovers(folder, keep);
    for (const auto& name : legacy) EXPECT_FALSE(fs::exists(folder / name)) << name << keep;
    for (const auto& name : spared_always) EXPECT_TRUE(fs::exists(folder / name)) << name << keep;
    for (const auto& name : own) EXPECT_EQ(fs::exists(folder / name), keep) << name << keep;
  }
  // An old folder that held only the edition's files disappears, its own sub-folders with it; another
  // program's settings.json keeps it; a missing folder is no error.
  fs::path only = temp.path() / "only";
  write_file_text(only / "clipboard-data.json", R"({"records": [{"image_file": "images\\b.png"}]})");
  write_file_text(only / "images" / "b.png", "x");
  write_file_text(only / "logs" / "app-2024-05-01.log", "x");
  fs::create_directories(only / "thumbs" / "empty");
  remove_legacy_leftovers(only, false);
  EXPECT_FALSE(fs::exists(only));
  fs::path foreign = temp.path() / "foreign";
  write_file_text(foreign / "settings.json", R"({"fontSize": 3})");
  remove_legacy_leftovers(foreign, false);
  EXPECT_TRUE(fs::exists(foreign / "settings.json"));
  remove_legacy_leftovers(temp.path() / "missing", false);
  EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

TEST_F(LegacyCleanupTest, DataStepImportsMergesAndTidiesOnlyWhenSettingsCameOver) {
  for (bool settings_ok : {false, true}) {
    testing_support::TempFolder temp;
    fs::path data = temp.path() / "data", old = temp.path() / "old";
    fs::create_directories(data);
    auto db = open_database(data);
    ASSERT_TRUE(db);
    write_file_text(old / "clipboard-data.json", R"({"records": [{"content": "from store"}]})");
    {
      fs::create_directories(old);
      auto old_db = open_database(old);
      ASSERT_TRUE(old_db);
      ASSERT_TRUE(old_db->execute("INSERT INTO clipboard_history (content, content_type, created_at) VALUES ('from db', 'text', 1)"));
    }
    write_file_text(old / "clipboard.db-wal", "");
    write_file_text(old / "clipboard.db-shm", "");
    write_file_text(old / "user-file.txt", "mine");

    EXPECT_EQ(import_legacy_data(*db, data, {data, old}, settings_ok), settings_ok);
    auto stmt = db->prepare("SELECT COUNT(*) FROM clipboard_history");
    ASSERT_TRUE(stmt && *stmt->step());
    EXPECT_EQ(sqlite3_column_int64(stmt->handle(), 0), 2);
    for (const char* name : {"clipboard-data.json", "clipboard.db", "clipboard.db-wal", "clipboard.db-shm"})
      EXPECT_EQ(fs::exists(old / name), !settings_ok) << name;
    EXPECT_TRUE(fs::exists(old / "user-file.txt"));  // not ours: the folder stays
  }
  std::string log = log_text();
  EXPECT_NE(log.find("（历史 +1 / 更新 0，常用语 +0，便签 +0）"), std::string::npos);
  EXPECT_NE(log.find("[legacy-data] 旧版数据迁移完成"), std::string::npos);
}

// A "data" folder beside the program, as the start-up steps and the clean-up meet it: it is the earlier
// edition's only on that edition's own evidence (its store or its database), and even then only the
// files the edition wrote go, each removal logged with its path.
TEST_F(LegacyCleanupTest, AFolderIsTheEarlierEditionsOnlyOnItsOwnEvidence) {
  enum class Evidence { None, Store, Database, StoreOfOtherShape };
  struct Case {
    const char* name;
    Evidence evidence;
    bool edition;
  };
  const Case cases[] = {{"user's folder", Evidence::None, false},
                        {"other JSON of the store's name", Evidence::StoreOfOtherShape, false},
                        {"edition's store", Evidence::Store, true},
                        {"edition's database", Evidence::Database, true}};
  const std::vector<std::string> users = {"images/holiday.jpg", "bin/tool.exe", "logs/my-notes.log", "thumbs/t.png",
                                          "updates/u.bin", "preview-cache/p.png", "notes.txt"};
  const std::vector<std::string> editions = {"logs/app-2024-01-01.log", "logs/helper-1.log", "helper.json"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempFolder temp;
    const fs::path app = temp.path() / "app", side = app / "data", data = temp.path() / "current";
    write_file_text(data / "settings.json", R"({"maxItems": 300})");
    write_file_text(data / "images" / "holiday.jpg", "the user's, in the current folder");
    for (const auto& name : users) write_file_text(side / name, "the user's");
    for (const auto& name : editions) write_file_text(side / name, "x");
    write_file_text(side / "images" / "a.png", "x");
    write_file_text(side / "settings.json", R"({"maxItems": 900})");
    fs::last_write_time(side / "settings.json", fs::last_write_time(data / "settings.json") + std::chrono::seconds(5));
    if (c.evidence == Evidence::Store)
      write_file_text(side / "clipboard-data.json", R"({"records": [{"content": "old"}, {"content_type": "image", "image_file": "images/a.png"}]})");
    if (c.evidence == Evidence::StoreOfOtherShape) write_file_text(side / "clipboard-data.json", R"({"version": 2})");
    if (c.evidence == Evidence::Database) {
      auto old_db = open_database(side);
      ASSERT_TRUE(old_db);
      ASSERT_TRUE(old_db->execute("INSERT INTO clipboard_history (content, content_type, created_at) VALUES ('old', 'text', 1)"));
    }
    auto db = open_database(data);
    ASSERT_TRUE(db);

    const auto dirs = legacy_data_dirs(data, app);
    EXPECT_EQ(std::ranges::find(dirs, side) != dirs.end(), c.edition);
    const bool settings_ok = import_legacy_settings(data, dirs);
    EXPECT_TRUE(import_legacy_data(*db, data, dirs, settings_ok));
    remove_legacy_leftovers(data, true);  // the clean-up's pass over the current folder

    EXPECT_EQ(read_file_text(data / "settings.json"), c.edition ? R"({"maxItems": 900})" : R"({"maxItems": 300})");
    EXPECT_TRUE(fs::exists(data / "images" / "holiday.jpg"));
    for (const auto& name : users) EXPECT_EQ(read_file_text(side / name), "the user's") << name;
    for (const auto& name : editions) EXPECT_EQ(fs::exists(side / name), !c.edition) << name;
    // An image file is known as the edition's only when its store names it.
    EXPECT_EQ(fs::exists(side / "images" / "a.png"), c.evidence != Evidence::Store);
    EXPECT_EQ(fs::exists(side / "clipboard-data.json"), c.evidence == Evidence::StoreOfOtherShape);
    EXPECT_EQ(fs::exists(side / "clipboard.db"), false);
    const std::string log = log_text();
    if (c.edition) {
      EXPECT_NE(log.find("[legacy] 已删除旧版残留: " + (side / "logs" / "app-2024-01-01.log").string()), std::string::npos);
      EXPECT_NE(log.find("[legacy] 跳过无法确认归属的目录: " + (side / "images").string()), std::string::npos);
    } else {
      EXPECT_EQ(log.find("[legacy] 已删除"), std::string::npos) << log;
    }
  }
}

TEST_F(LegacyCleanupTest, DataStepKeepsAStoreWithMissingImagesAndReportsFailures) {
  testing_support::TempFolder temp;
  fs::path data = temp.path() / "data", old = temp.path() / "old";
  fs::create_directories(data);
  auto db = open_database(data);
  ASSERT_TRUE(db);
  write_file_text(data / "clipboard-data.json", R"({"records": [{"content_type": "image"}, {"content": "a"}]})");
  write_file_text(old / "clipboard-data.json", R"({"records": [], "notes": {}})");
  EXPECT_FALSE(import_legacy_data(*db, data, {data, old}, true));
  EXPECT_TRUE(fs::exists(data / "clipboard-data.json"));
  EXPECT_TRUE(fs::exists(old / "clipboard-data.json"));
  std::string log = log_text();
  EXPECT_NE(log.find("[legacy-data] 有 1 条图片记录缺少文件或缩略图，旧数据文件已保留以便手动恢复"), std::string::npos);
  EXPECT_NE(log.find("(旧数据 notes 不是数组，已保留源文件)"), std::string::npos);
}

TEST_F(LegacyCleanupTest, InstallsAreFoundPerFolderFromQuotedUninstallersOnly) {
  fs::path folder = plant_install(Hive::CurrentUser, "morlind-user", local() / "Programs" / "Morlind");
  std::string upper = folder.string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  plant_install(Hive::LocalMachine, "morlind-machine", upper);
  sim::set_token_state({.elevated = true});
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, std::string(kUninstall) + "\\unquoted", "UninstallString",
                               (local() / "x" / "Uninstall Morlind.exe").string()));
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, std::string(kUninstall) + "\\other", "UninstallString", "\"C:\\o\\uninst.exe\""));
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, std::string(kUninstall) + "\\morlind-user", "InstallLocation", " \"\" "));
  sim::set_token_state({});
  auto installs = find_legacy_installs();
  ASSERT_EQ(installs.size(), 1U);
  EXPECT_EQ(installs[0].hive, Hive::CurrentUser);
  EXPECT_EQ(installs[0].install_location, folder);  // blank location: the uninstaller's folder
  EXPECT_EQ(installs[0].uninstall_args, "/currentuser");
  EXPECT_EQ(installs[0].display_version, "1.2.3");
}

TEST_F(LegacyCleanupTest, DryRunOnlyReportsThenTheRealRunRemovesTheEarlierEdition) {
  fs::path data = root_.path() / "data";
  fs::create_directories(data);
  fs::path folder = plant_install(Hive::CurrentUser, "morlind", local() / "Programs" / "Morlind");
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, kRunKey, "Morlind", "\"" + (folder / "Morlind.exe").string() + "\""));
  std::string own = "\"" + platform::current_exe_path().string() + "\" --hidden";
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, kRunKey, "Vexlo", own));
  write_file_text(env_folder("APPDATA") / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Morlind.lnk", "C:\\other.exe");
  const std::string registry_before = read_file_text(machine() / "registry.json");

  env_.set("VEXLO_LEGACY_CLEANUP_DRY_RUN", "");
  run_legacy_cleanup(data);
  EXPECT_EQ(read_file_text(machine() / "registry.json"), registry_before);
  EXPECT_TRUE(fs::exists(folder / "Morlind.exe"));
  EXPECT_TRUE(started_command_lines().empty());
  EXPECT_FALSE(fs::exists(data / ".legacy-cleanup-v2.done"));
  std::string log = log_text();
  EXPECT_NE(log.find("[legacy] 检测到旧版 Electron / 原生版Vexlo 1.2.3（Morlind，安装于 " + folder.string() + "）"), std::string::npos);
  EXPECT_NE(log.find("[legacy] dry-run：仅检测，不执行清理"), std::string::npos);

  env_.unset("VEXLO_LEGACY_CLEANUP_DRY_RUN");
  run_legacy_cleanup(data);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(reg_read_string(Hive::CurrentUser, kRunKey, "Morlind"));
  EXPECT_EQ(reg_read_string(Hive::CurrentUser, kRunKey, "Vexlo"), own);  // ours stays
  EXPECT_EQ(platform::reg_open_for_read(Hive::CurrentUser, std::string(kUninstall) + "\\morlind"), platform::kErrorFileNotFound);
  EXPECT_FALSE(fs::exists(env_folder("APPDATA") / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Morlind.lnk"));
  EXPECT_EQ(read_file_text(data / ".legacy-cleanup-v2.done"), "ok");
  auto started = started_command_lines();
  ASSERT_GE(started.size(), 3U);
  const std::string system32 = (machine() / "Windows" / "System32").string();
  EXPECT_EQ(started[0], system32 + "/taskkill.exe /F /IM Morlind.exe");
  EXPECT_EQ(started[1], system32 + "/taskkill.exe /F /FI \"IMAGENAME eq VexloHelper*\"");
  EXPECT_EQ(started[2], "\"" + (folder / "Uninstall Morlind.exe").string() + "\" /currentuser /S");
  EXPECT_NE(log_text().find("[legacy] 旧版残留清理完成"), std::string::npos);
}

TEST_F(LegacyCleanupTest, CommandLinesAreToldApartByTheProgramTheyStart) {
  const std::vector<std::string> paths = {normalize_path_text("C:\\Apps\\Vexlo\\Vexlo.exe")};
  struct Case {
    std::string command;
    bool current, legacy;
  };
  const Case cases[] = {
      {"\"c:/apps/vexlo/VEXLO.exe\" --hidden", true, false},
      {"\"D:\\Old\\Vexlo.exe\" --hidden", false, true},
      {"D:\\Old App\\Morlind.exe", false, false},  // cut at the blank: "D:\Old"
      {"\"D:\\Old App\\Morlind.exe\"", false, true},
      {"C:\\Tools\\other.exe", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(points_to_current_program(c.command, paths), c.current) << c.command;
    EXPECT_EQ(points_to_legacy_program(c.command, paths), c.legacy) << c.command;
  }
}

TEST_F(LegacyCleanupTest, OwnedLeftoversNeedAMarkerOrAnEmptyFolder) {
  fs::path with_marker = local() / "morlind", user = local() / "Programs" / "morlind", empty = local() / "morlind-updater";
  write_file_text(with_marker / "Morlind.exe", "");
  write_file_text(user / "notes.txt", "mine");
  fs::create_directories(empty);
  remove_owned_leftover(with_marker, {"Morlind.exe"});
  remove_owned_leftover(user, {"Morlind.exe"});
  remove_owned_leftover(empty, {"pending"});
  EXPECT_FALSE(fs::exists(with_marker));
  EXPECT_TRUE(fs::exists(user / "notes.txt"));
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_NE(log_text().find("[legacy] 跳过无法确认归属的目录: " + user.string()), std::string::npos);
  remove_owned_leftover(*current_exe_dir(), {});
  EXPECT_TRUE(fs::exists(*current_exe_dir()));
}

TEST_F(LegacyCleanupTest, RegistrySweepsSpareWhatPointsToTheRunningProgram) {
  const std::string exe = platform::current_exe_path().string();
  const std::string dir = current_exe_dir()->string();
  std::string upper_dir = dir;
  for (char& c : upper_dir) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  sim::set_token_state({.elevated = true});
  // Compatibility values: ours stays, earlier executables go.
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, kLayersKey, exe, "~ RUNASADMIN"));
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, kLayersKey, "C:\\OLD\\MORLIND.EXE", "~ RUNASADMIN"));
  ASSERT_TRUE(reg_write_string(Hive::LocalMachine, kLayersKey, "D:/x/Vexlo.exe", "~ RUNASADMIN"));
  // Uninstall keys: the one naming our folder (quoted, other case) stays; others go.
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, std::string(kUninstall) + "\\Vexlo", "InstallLocation", "\"" + upper_dir + "\""));
  ASSERT_TRUE(reg_write_string(Hive::LocalMachine, std::string(kUninstall) + "\\Vexlo", "DisplayName", "Vexlo"));
  // Install-path value: an unrelated folder is stale.
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, kVexloKey, "", dir + "-old"));
  sim::set_token_state({});

  run_legacy_sweeps();
  EXPECT_TRUE(reg_read_string(Hive::CurrentUser, kLayersKey, exe));
  EXPECT_FALSE(reg_read_string(Hive::CurrentUser, kLayersKey, "C:\\OLD\\MORLIND.EXE"));
  EXPECT_TRUE(reg_read_string(Hive::LocalMachine, kLayersKey, "D:/x/Vexlo.exe"));  // machine-wide: no rights
  EXPECT_EQ(platform::reg_open_for_read(Hive::CurrentUser, std::string(kUninstall) + "\\Vexlo"), platform::kErrorSuccess);
  EXPECT_EQ(platform::reg_open_for_read(Hive::LocalMachine, std::string(kUninstall) + "\\Vexlo"), platform::kErrorSuccess);
  EXPECT_FALSE(reg_read_string(Hive::CurrentUser, kVexloKey, ""));
  std::string log = log_text();
  EXPECT_NE(log.find("[legacy] 旧版卸载注册表项删除失败（可能需要管理员权限）: " + std::string(kUninstall) + "\\Vexlo"), std::string::npos);
  EXPECT_NE(log.find("[legacy] 已删除失效的旧版安装路径注册表值"), std::string::npos);

  sim::set_token_state({.elevated = true});
  run_legacy_sweeps();
  EXPECT_FALSE(reg_read_string(Hive::LocalMachine, kLayersKey, "D:/x/Vexlo.exe"));
  EXPECT_EQ(platform::reg_open_for_read(Hive::LocalMachine, std::string(kUninstall) + "\\Vexlo"), platform::kErrorFileNotFound);
  EXPECT_TRUE(reg_read_string(Hive::CurrentUser, kLayersKey, exe));
}

TEST_F(LegacyCleanupTest, OtherSpellingsOfTheRunningProgramsFolderAreStillItsFolder) {
  // The running program's folder, which also holds the earlier edition's files and a file of the user.
  const fs::path app = root_.path() / "Apps" / "Vexlo";
  write_file_text(app / "Vexlo.exe", "ours");
  write_file_text(app / "my notes.txt", "the user's");
  write_file_text(app / "sub" / "keep.txt", "x");
  const std::string text = app.string();
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string backslashed = text;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  const std::string spellings[] = {text + "/", text + "//", upper, text + "/sub/..", backslashed + "\\",
                                   (app.parent_path() / "." / "Vexlo").string()};
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    write_file_text(app / "Morlind.exe", "");
    write_file_text(app / "Uninstall Morlind.exe", "");
    LegacyInstall install{.display_name = "Morlind",
                          .install_location = spelling,
                          .uninstaller = fs::path(spelling) / "Uninstall Morlind.exe",
                          .key_path = std::string(kUninstall) + "\\morlind"};
    clean_legacy_install(install, app, root_.path() / "data");
    EXPECT_TRUE(started_command_lines().empty());  // no uninstaller run
    EXPECT_EQ(read_file_text(app / "Vexlo.exe"), "ours");
    EXPECT_EQ(read_file_text(app / "my notes.txt"), "the user's");
    EXPECT_TRUE(fs::exists(app / "sub" / "keep.txt"));
  }
  EXPECT_NE(log_text().find("[legacy] 旧版卸载登记指向当前安装目录，已保留程序文件并移除旧登记"), std::string::npos);

  // Another folder is still cleaned up.
  const fs::path old = plant_install(Hive::CurrentUser, "morlind", root_.path() / "Apps" / "Morlind");
  clean_legacy_install(find_legacy_installs().at(0), app, root_.path() / "data");
  EXPECT_FALSE(fs::exists(old));
}

// An entry is the running program's when its install location or its uninstaller's folder is the running
// folder; its uninstaller would remove the running program, so it is never run.
TEST_F(LegacyCleanupTest, UninstallEntriesPointingIntoTheRunningFolderAreNeverRun) {
  const fs::path app = root_.path() / "Apps" / "Vexlo", other = root_.path() / "Apps" / "Morlind";
  struct Case {
    const char* name;
    fs::path location, uninstaller_dir;
    bool runs;
  };
  const Case cases[] = {{"both in the running folder", app, app, false},
                        {"uninstaller in the running folder, location elsewhere", other, app, false},
                        {"location in the running folder, uninstaller elsewhere", app, other, false},
                        {"both elsewhere", other, other, true}};
  set_desktop_clock({.sleep_ms = [](std::int64_t) {}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& dir : {app, other}) {
      write_file_text(dir / "Morlind.exe", "");
      write_file_text(dir / "Uninstall Morlind.exe", "");
    }
    write_file_text(app / "Vexlo.exe", "ours");
    write_file_text(app / "my notes.txt", "the user's");
    const fs::path uninstaller = c.uninstaller_dir / "Uninstall Morlind.exe";
    LegacyInstall install{.install_location = c.location, .uninstaller = uninstaller,
                          .key_path = std::string(kUninstall) + "\\morlind"};
    const auto before = started_command_lines().size();
    clean_legacy_install(install, app, root_.path() / "data");
    const auto started = started_command_lines();
    EXPECT_EQ(started.size() > before, c.runs);
    if (c.runs) {
      EXPECT_EQ(started.back(), "\"" + uninstaller.string() + "\" /S");
    }
    EXPECT_EQ(read_file_text(app / "Vexlo.exe"), "ours");
    EXPECT_EQ(read_file_text(app / "my notes.txt"), "the user's");
  }
  set_desktop_clock({});

  // The registry sweep keeps the program's own uninstall key on the same rule.
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, std::string(kUninstall) + "\\Vexlo", "InstallLocation", other.string()));
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, std::string(kUninstall) + "\\Vexlo", "UninstallString",
                               "\"" + (current_exe_dir()->string() + "/uninstall.exe") + "\""));
  run_legacy_sweeps();
  EXPECT_TRUE(reg_read_string(Hive::CurrentUser, std::string(kUninstall) + "\\Vexlo", "InstallLocation"));
}

// A program installed inside an earlier edition's install folder: neither that edition's uninstaller nor
// the clean-up's own removal of the folder may run, or the program and the user's files go with it.
TEST_F(LegacyCleanupTest, AProgramNestedInAnOldInstallFolderSurvivesWithTheUsersFiles) {
  const fs::path old = root_.path() / "Apps" / "Morlind", app = old / "Vexlo";
  struct Case {
    const char* name;
    fs::path uninstaller;
    bool uninstaller_present;
  } cases[] = {
      {"the old uninstaller still there", old / "Uninstall Morlind.exe", true},
      {"the old uninstaller already gone", old / "Uninstall Morlind.exe", false},
      {"an uninstaller in a folder that holds the program", root_.path() / "Apps" / "Uninstall Morlind.exe", true},
  };
  set_desktop_clock({.sleep_ms = [](std::int64_t) {}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file_text(old / "Morlind.exe", "");
    if (c.uninstaller_present) write_file_text(c.uninstaller, "");
    write_file_text(app / "Vexlo.exe", "ours");
    write_file_text(app / "data" / "clipboard.db", "the user's");
    write_file_text(old / "my notes.txt", "the user's too");
    const auto before = started_command_lines().size();
    const auto log_before = log_text().size();
    clean_legacy_install({.install_location = old, .uninstaller = c.uninstaller,
                          .key_path = std::string(kUninstall) + "\\morlind"},
                         app, root_.path() / "data");
    EXPECT_EQ(started_command_lines().size(), before) << "no uninstaller is run";
    EXPECT_EQ(read_file_text(app / "Vexlo.exe"), "ours");
    EXPECT_EQ(read_file_text(app / "data" / "clipboard.db"), "the user's");
    EXPECT_EQ(read_file_text(old / "my notes.txt"), "the user's too");
    EXPECT_FALSE(fs::exists(old / "Morlind.exe")) << "the earlier edition's own program goes";
    const std::string logged = log_text().substr(log_before);
    EXPECT_NE(logged.find("旧版卸载登记（安装于 " + old.string() + "）包含当前程序所在目录"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("指向当前安装目录"), std::string::npos) << "that line is for the running folder itself";
  }
  set_desktop_clock({});
}

// An uninstall entry may name any folder. One that holds the data folder, the profile or a drive root
// is neither uninstalled nor removed: every file stays, and the log says what was left and why. An
// old install folder of the edition's own files alone is removed as before.
TEST_F(LegacyCleanupTest, FoldersHoldingTheUsersDataOrTheSystemsAreNeverRemoved) {
  set_desktop_clock({.sleep_ms = [](std::int64_t) {}});
  const fs::path shared = root_.path() / "Shared";
  struct Case {
    const char* name;
    fs::path location, data;
    const char* why;  // none: removed
  };
  const Case cases[] = {
      {"holds the data folder, with the old program in it", shared, shared / "Vexlo", "包含数据目录"},
      {"the profile", env_folder("USERPROFILE"), root_.path() / "data", "是或包含系统或用户的文件夹"},
      {"a drive root", platform::machine_root(), root_.path() / "data", "是磁盘根目录"},
      {"the old edition's own folder", local() / "Programs" / "Morlind", root_.path() / "data", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plant_install(Hive::CurrentUser, "morlind", c.location);
    write_file_text(c.data / "clipboard.db", "the user's history");
    write_file_text(c.data / "settings.json", R"({"maxItems": 300})");
    if (c.why) write_file_text(c.location / "my notes.txt", "the user's");
    const std::string uninstaller = (c.location / "Uninstall Morlind.exe").string();
    const auto log_before = log_text().size();
    run_legacy_cleanup(c.data);
    const bool ran = std::ranges::any_of(started_command_lines(),
                                         [&](const std::string& line) { return line.find(uninstaller) != std::string::npos; });
    const std::string logged = log_text().substr(log_before);
    EXPECT_EQ(read_file_text(c.data / "clipboard.db"), "the user's history");
    EXPECT_TRUE(fs::exists(c.data / "settings.json"));
    if (c.why) {
      EXPECT_FALSE(ran);
      for (const char* name : {"Morlind.exe", "Uninstall Morlind.exe", "my notes.txt"})
        EXPECT_TRUE(fs::exists(c.location / name)) << name;
      EXPECT_NE(logged.find("[legacy] 旧版卸载登记（安装于 " + c.location.string() + "）" + c.why), std::string::npos) << logged;
      EXPECT_NE(logged.find("未运行卸载程序，未删除任何文件，已保留该登记"), std::string::npos) << logged;
      EXPECT_FALSE(fs::exists(c.data / ".legacy-cleanup-v2.done")) << "the entry stays, so the marker is not written";
      ASSERT_TRUE(delete_registry_tree(Hive::CurrentUser, std::string(kUninstall) + "\\morlind"));
    } else {
      EXPECT_TRUE(ran);
      EXPECT_FALSE(fs::exists(c.location));
      EXPECT_EQ(platform::reg_open_for_read(Hive::CurrentUser, std::string(kUninstall) + "\\morlind"),
                platform::kErrorFileNotFound);
    }
  }
  set_desktop_clock({});
}

TEST(CanonicalPathKey, SpellingsOfOnePlaceCompareEqual) {
  testing_support::TempFolder temp;
  const fs::path dir = temp.path() / "Data";
  fs::create_directories(dir / "inner");
  const std::string key = canonical_path_key(dir.string());
  for (const std::string& same : {dir.string() + "/", dir.string() + "\\", (dir / "inner" / "..").string(),
                                  (dir / ".").string(), (temp.path() / "DATA").string(), (temp.path() / "data/").string()})
    EXPECT_EQ(canonical_path_key(same), key) << same;
  for (const std::string& other : {(dir / "inner").string(), dir.string() + "x", (temp.path() / "Dat").string()})
    EXPECT_NE(canonical_path_key(other), key) << other;
  EXPECT_EQ(canonical_path_key(""), "");

  // Short (8.3) spellings name the same folder, also with a part below it that does not exist yet.
  const fs::path long_dir = temp.path() / "Long Folder A 剪贴板";
  fs::create_directories(long_dir / "Vexlo Data");
  fs::create_directories(temp.path() / "Long Folder B");
  struct Case {
    fs::path short_spelling, long_spelling;
  } cases[] = {
      {temp.path() / "LONGFO~1", long_dir},
      {temp.path() / "longfo~1" / "VEXLOD~1", long_dir / "Vexlo Data"},
      {temp.path() / "LONGFO~1" / "not yet", long_dir / "not yet"},
      {temp.path() / "LONGFO~2", temp.path() / "Long Folder B"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(canonical_path_key(c.short_spelling.string()), canonical_path_key(c.long_spelling.string())) << c.short_spelling;
  EXPECT_NE(canonical_path_key((temp.path() / "LONGFO~3").string()), canonical_path_key(long_dir.string()));
}

TEST_F(LegacyCleanupTest, RegistrySweepsKnowTheRunningFolderUnderOtherSpellings) {
  const std::string dir = current_exe_dir()->string();
  std::string upper = dir;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& spelling : {dir + "/", dir + "\\", upper, dir + "/../" + current_exe_dir()->filename().string()}) {
    SCOPED_TRACE(spelling);
    ASSERT_TRUE(reg_write_string(Hive::CurrentUser, kVexloKey, "", "\"" + spelling + "\""));
    ASSERT_TRUE(reg_write_string(Hive::CurrentUser, std::string(kUninstall) + "\\Vexlo", "InstallLocation", spelling));
    run_legacy_sweeps();
    EXPECT_TRUE(reg_read_string(Hive::CurrentUser, kVexloKey, ""));
    EXPECT_TRUE(reg_read_string(Hive::CurrentUser, std::string(kUninstall) + "\\Vexlo", "InstallLocation"));
    EXPECT_EQ(log_text().find("[legacy] 已删除失效的旧版安装路径注册表值"), std::string::npos);
  }
}

TEST_F(LegacyCleanupTest, EarlierSettingsComeOverOnlyWhenTwoSecondsNewerAndSane) {
  fs::path data = root_.path() / "data";
  fs::path legacy = local() / "Vexlo" / "legacy-exe-data";
  write_file_text(data / "settings.json", R"({"maxItems": 1})");
  write_file_text(legacy / "settings.json", R"({"maxItems": 2})");
  const auto target_time = fs::last_write_time(data / "settings.json");
  auto dirs = legacy_data_dirs(data);
  ASSERT_EQ(dirs.size(), 2U);
  EXPECT_EQ(dirs[1], legacy);

  fs::last_write_time(legacy / "settings.json", target_time + std::chrono::seconds(1));
  EXPECT_TRUE(import_legacy_settings(data));
  EXPECT_EQ(read_file_text(data / "settings.json"), R"({"maxItems": 1})");

  fs::last_write_time(legacy / "settings.json", target_time + std::chrono::seconds(2));
  EXPECT_TRUE(import_legacy_settings(data));
  EXPECT_EQ(read_file_text(data / "settings.json"), R"({"maxItems": 2})");
  EXPECT_TRUE(fs::exists(legacy / "settings.json"));
  EXPECT_FALSE(fs::exists(data / "settings.migrating.json"));

  for (const std::string& bad : {std::string("[1]"), std::string(R"({"fontSize": 3})"), "{" + std::string(524'288, ' ') + "}",
                                 "{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}"}) {
    write_file_text(legacy / "settings.json", bad);
    fs::last_write_time(legacy / "settings.json", fs::last_write_time(data / "settings.json") + std::chrono::seconds(5));
    EXPECT_FALSE(import_legacy_settings(data));
    EXPECT_EQ(read_file_text(data / "settings.json"), R"({"maxItems": 2})");
  }
  EXPECT_NE(log_text().find("[legacy-data] 旧版设置无效或过大，已保留当前设置与旧源文件"), std::string::npos);
}

TEST_F(LegacyCleanupTest, UninstallerBackupIsRestoredOnlyOverAMissingDatabase) {
  fs::path backup = env_folder("TEMP") / "Vexlo-legacy-data-backup";
  fs::path data = root_.path() / "data";
  write_file_text(backup / "clipboard.db", "old");
  write_file_text(backup / "settings.json", "{}");
  restore_legacy_backup(data);
  EXPECT_EQ(read_file_text(data / "clipboard.db"), "old");
  EXPECT_FALSE(fs::exists(backup));

  write_file_text(backup / "clipboard.db", "older");
  restore_legacy_backup(data);
  EXPECT_EQ(read_file_text(data / "clipboard.db"), "old");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_NE(log_text().find("[legacy] 检测到旧版卸载删除了数据目录，已从安装器备份恢复"), std::string::npos);
}

}  // namespace
}  // namespace vexlo
