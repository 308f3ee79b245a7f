// What the clean-up never removes, with paths as the system spells them (on Windows with "\", in the
// real file system and registry): folders that hold the user's data, the profile or the running
// program, and the registration of another installed copy of this edition.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/scoped_test_env.hpp"
#include "core/log.hpp"
#include "desktop/desktop_clock.hpp"
#include "desktop/registry.hpp"
#include "legacy/cleanup.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "util/path_text.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file_text;
using testing_support::write_file_text;

constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::string text(const fs::path& path) { return path_to_utf8(path); }
std::string backslashed(const fs::path& path) {
  std::string out = text(path);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}
bool key_exists(Hive hive, const std::string& key) {
  return platform::reg_open_for_read(hive, key) == platform::kErrorSuccess;
}

// A profile of its own under a scratch folder: the user's folders the clean-up asks the environment
// for lie there, so that a fault removes nothing of this machine's.
class InstallGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    env_.set("USERPROFILE", text(profile()))
        .set("APPDATA", text(profile() / "AppData" / "Roaming"))
        .set("LOCALAPPDATA", text(profile() / "AppData" / "Local"))
        .unset("OneDrive")
        .unset("PORTABLE_EXECUTABLE_FILE");
    fs::create_directories(temp_.path() / "logs");
    reset_log_dir_for_tests();
    set_log_dir(temp_.path() / "logs");
    set_desktop_clock({.sleep_ms = [](std::int64_t) {}});
  }
  void TearDown() override {
    set_desktop_clock({});
    reset_log_dir_for_tests();
  }
  // A user name beyond ASCII, as many users' are: the keys cross from UTF-8 to the system's paths.
  fs::path profile() const { return temp_.path() / "Users" / path_from_utf8("张三"); }
  fs::path data_dir() const { return profile() / "AppData" / "Local" / "Vexlo" / "data"; }
  std::string log_text() const { return read_file_text(temp_.path() / "logs" / ("app-" + today_date_string() + ".log")); }

  testing_support::TempFolder temp_;
  testing_support::ScopedEnv env_;
};

// An entry that names the parent of APPDATA, the parent of the profile or a folder the running program
// lies in: no file of the user's, of the data folder or of the running program goes. An old install
// folder of the earlier edition's own files goes, with its entry.
TEST_F(InstallGuard, FoldersHoldingTheUsersDataOrTheRunningProgramAreNeverRemoved) {
  const fs::path running = temp_.path() / "Apps" / "Old" / "Vexlo";
  const fs::path portable_data = temp_.path() / "Portable" / "data";
  struct Case {
    const char* name;
    std::string location;   // as the entry writes it
    fs::path folder;        // the folder that is
    fs::path uninstaller_dir;
    fs::path data;
    bool entry_kept;
    const char* logged;     // in the line that says why the entry was left alone; none: not left alone
  };
  const fs::path appdata_parent = profile() / "AppData";
  const fs::path users = temp_.path() / "Users";
  const Case cases[] = {
      {"the parent of APPDATA, the data folder inside", text(appdata_parent), appdata_parent, appdata_parent, data_dir(),
       true, "包含数据目录"},
      {"the same written with \\ and a trailing \\", backslashed(appdata_parent) + "\\", appdata_parent, appdata_parent,
       data_dir(), true, "包含数据目录"},
      {"the parent of the profile, the data folder elsewhere", text(users), users, users, portable_data, true,
       "是或包含系统或用户的文件夹"},
      {"a folder the running program's folder lies in", text(running.parent_path()), running.parent_path(),
       running.parent_path(), data_dir(), false, nullptr},
      {"an old install folder elsewhere, its uninstaller in the parent of APPDATA",
       text(temp_.path() / "Apps" / "Gone"), temp_.path() / "Apps" / "Gone", appdata_parent, data_dir(), true,
       "包含数据目录"},
      {"an ordinary old install folder", text(temp_.path() / "Apps" / "Morlind"), temp_.path() / "Apps" / "Morlind",
       temp_.path() / "Apps" / "Morlind", data_dir(), false, nullptr},
  };
  const std::string key = std::string(kUninstall) + "\\vexlo-guard-test";
  const fs::path guarded[] = {data_dir() / "clipboard.db", portable_data / "clipboard.db",
                              profile() / "Documents" / "notes.txt", profile() / "AppData" / "Roaming" / "tool.ini",
                              running / "Vexlo.exe", running.parent_path() / "my notes.txt"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& file : guarded) write_file_text(file, "the user's");
    write_file_text(c.folder / "Morlind.exe", "");
    write_file_text(c.uninstaller_dir / "Uninstall Morlind.exe", "");
    const fs::path uninstaller = c.uninstaller_dir / "Uninstall Morlind.exe";
    ASSERT_TRUE(reg_write_string(Hive::CurrentUser, key, "UninstallString", "\"" + text(uninstaller) + "\""));
    const auto log_before = log_text().size();

    clean_legacy_install({.install_location = path_from_utf8(c.location), .uninstaller = uninstaller, .key_path = key},
                         running, c.data);

    for (const auto& file : guarded) EXPECT_EQ(read_file_text(file), "the user's") << text(file);
    EXPECT_EQ(key_exists(Hive::CurrentUser, key), c.entry_kept);
    const std::string logged = log_text().substr(log_before);
    if (c.logged) {
      // The line names the folder that decided it.
      const fs::path named = c.folder == c.uninstaller_dir ? path_from_utf8(c.location) : c.uninstaller_dir;
      EXPECT_NE(logged.find(text(named) + "）" + c.logged), std::string::npos) << logged;
      EXPECT_TRUE(fs::exists(uninstaller));
    }
    if (c.folder == temp_.path() / "Apps" / "Morlind") {
      EXPECT_FALSE(fs::exists(c.folder)) << "the earlier edition's own folder goes";
    }
    fs::remove_all(temp_.path() / "Apps" / "Morlind");
    fs::remove(c.folder / "Morlind.exe");
    fs::remove(uninstaller);
    ASSERT_TRUE(delete_registry_tree(Hive::CurrentUser, key));
  }
}

// Windows finds a folder whatever the case of any of its letters: an entry that names the profile's
// AppData in the other case names the folder that holds the data folder, and is left alone.
TEST_F(InstallGuard, AFolderNamedInTheOtherCaseOfAnyLetterIsTheSameFolder) {
  const std::string key = std::string(kUninstall) + "\\vexlo-case-test";
  struct Case {
    const char* profile;
    const char* other_case;  // the profile's name as the entry spells it
  };
  const Case cases[] = {{"Иван", "иВАН"}, {"Ärger", "äRGER"}, {"Ωmega", "ωMEGA"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    const fs::path profile = temp_.path() / "Users" / path_from_utf8(c.profile);
    const fs::path data = profile / "AppData" / "Local" / "Vexlo" / "data";
    env_.set("USERPROFILE", text(profile))
        .set("APPDATA", text(profile / "AppData" / "Roaming"))
        .set("LOCALAPPDATA", text(profile / "AppData" / "Local"));
    write_file_text(data / "clipboard.db", "the user's");
    write_file_text(profile / "AppData" / "Morlind.exe", "");
    const fs::path named = temp_.path() / "Users" / path_from_utf8(c.other_case) / "aPPdATA";
    ASSERT_TRUE(reg_write_string(Hive::CurrentUser, key, "InstallLocation", backslashed(named)));
    const auto log_before = log_text().size();

    clean_legacy_install({.install_location = named, .uninstaller = named / "Uninstall Morlind.exe", .key_path = key},
                         temp_.path() / "Apps" / "Vexlo", data);

    EXPECT_EQ(read_file_text(data / "clipboard.db"), "the user's");
    EXPECT_TRUE(fs::exists(profile / "AppData" / "Morlind.exe"));
    EXPECT_TRUE(key_exists(Hive::CurrentUser, key));
    const std::string logged = log_text().substr(log_before);
    EXPECT_NE(logged.find("[WARN] [legacy] 旧版卸载登记（安装于 " + text(named) + "）包含数据目录"), std::string::npos)
        << logged;
    ASSERT_TRUE(delete_registry_tree(Hive::CurrentUser, key));
  }
}

// An entry's folder may be shared: only what the earlier edition's installer laid there goes, and the
// folder with it only when nothing else is left. The entry goes either way, the old program being gone.
TEST_F(InstallGuard, AnOldInstallFolderLosesOnlyTheOldEditionsFiles) {
  const std::string key = std::string(kUninstall) + "\\vexlo-shared-test";
  const char* old_files[] = {"Morlind.exe", "ffmpeg.dll", "resources.pak", "locales/zh-CN.pak", "resources/app.asar"};
  struct Case {
    const char* name;
    std::vector<const char*> users;  // the user's files beside the old program
  };
  const Case cases[] = {
      {"a folder shared with another tool and a list", {"OtherTool/other.exe", "my-list.txt"}},
      {"the earlier edition's own folder", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = temp_.path() / "Tools";
    for (const char* file : old_files) write_file_text(folder / file, "old");
    for (const char* file : c.users) write_file_text(folder / file, "the user's");
    ASSERT_TRUE(reg_write_string(Hive::CurrentUser, key, "InstallLocation", backslashed(folder)));
    const auto log_before = log_text().size();

    clean_legacy_install({.install_location = folder, .uninstaller = folder / "Uninstall Morlind.exe", .key_path = key},
                         temp_.path() / "Apps" / "Vexlo", data_dir());

    for (const char* file : old_files) EXPECT_FALSE(fs::exists(folder / file)) << file;
    for (const char* file : c.users) EXPECT_EQ(read_file_text(folder / file), "the user's") << file;
    EXPECT_EQ(fs::exists(folder), !c.users.empty());
    EXPECT_FALSE(key_exists(Hive::CurrentUser, key));
    const std::string logged = log_text().substr(log_before);
    if (c.users.empty()) {
      EXPECT_NE(logged.find("已删除旧版安装目录: " + text(folder)), std::string::npos) << logged;
    } else {
      EXPECT_NE(logged.find("[WARN] [legacy] 旧版安装目录中还有 2 项不属于旧版的文件或文件夹，已删除旧版程序文件并保留该目录: " +
                            text(folder)),
                std::string::npos)
          << logged;
      EXPECT_EQ(logged.find("已删除旧版安装目录"), std::string::npos) << logged;
    }
    fs::remove_all(folder);
  }
}

// Another installed copy of this edition keeps its uninstall entry and install-path value while its
// folder holds this edition's program, whatever the running copy's file is called; a folder without it
// is stale.
TEST_F(InstallGuard, AnotherCopysRegistrationStaysWhileItsFolderHoldsTheProgram) {
  const fs::path installed = profile() / "AppData" / "Local" / "Programs" / "Vexlo";
  const std::string entry = std::string(kUninstall) + "\\Vexlo";
  struct Case {
    const char* name;
    fs::path program;  // empty: none
    bool by_location;
  };
  const Case cases[] = {
      {"the installed program, named by the location", "Vexlo.exe", true},
      {"the installed program, named by the uninstaller", "Vexlo.exe", false},
      {"a file of the running program's name", platform::current_exe_path().filename(), true},
      {"no program", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installed);
    ASSERT_TRUE(delete_registry_tree(Hive::CurrentUser, entry));
    write_file_text(installed / "uninstall.exe", "");
    if (!c.program.empty()) write_file_text(installed / c.program, "the installed copy");
    if (c.by_location) {
      ASSERT_TRUE(reg_write_string(Hive::CurrentUser, entry, "InstallLocation", text(installed)));
    }
    ASSERT_TRUE(reg_write_string(Hive::CurrentUser, entry, "UninstallString", "\"" + text(installed / "uninstall.exe") + "\""));
    ASSERT_TRUE(reg_write_string(Hive::CurrentUser, kVexloKey, "", text(installed)));
    run_legacy_sweeps();
    const bool kept = !c.program.empty();
    EXPECT_EQ(reg_read_string(Hive::CurrentUser, kVexloKey, "").has_value(), kept);
    EXPECT_EQ(key_exists(Hive::CurrentUser, entry), kept);
  }
  EXPECT_TRUE(delete_registry_tree(Hive::CurrentUser, entry));
  (void)reg_write_string(Hive::CurrentUser, kVexloKey, "", std::nullopt);
}

}  // namespace
}  // namespace vexlo
