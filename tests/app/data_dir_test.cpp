#include "app/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/log.hpp"
#include "app/scoped_test_env.hpp"
#include "storage/schema.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempFolder;
constexpr auto read_file = testing_support::read_file_text;
constexpr auto write_file = testing_support::write_file_text;

// An installed machine with its folders in a fresh temp folder and no portable variables.
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_log_dir_for_tests();
    env_.set("VEXLO_SIM_ROOT", (root() / "sim").string())
        .set("LOCALAPPDATA", (root() / "local").string())
        .set("APPDATA", (root() / "roaming").string())
        .unset("VEXLO_PORTABLE_DIR")
        .unset("PORTABLE_EXECUTABLE_DIR");
  }
  const fs::path& root() const { return temp_.path(); }
  fs::path fresh() const { return root() / "local" / "Vexlo" / "data"; }
  fs::path old() const { return root() / "roaming" / "morlind" / "data"; }
  fs::path exe_dir() const { return root() / "app"; }

  // Resolves with stderr captured into `err`.
  fs::path resolve(std::string& err) {
    ::testing::internal::CaptureStderr();
    fs::path dir = resolve_data_dir_from(exe_dir());
    err = ::testing::internal::GetCapturedStderr();
    return dir;
  }

  TempFolder temp_;
  ScopedEnv env_;
};

TEST_F(DataDirTest, PortableBuildUsesTheGivenBaseWithoutMigrating) {
  write_file(old() / "clipboard.db", "old");
  struct Case {
    std::optional<std::string> vexlo_dir, wrapper_dir;
    fs::path expected;
  };
  const Case cases[] = {
      {"/p/own", std::nullopt, "/p/own/data"},
      {std::nullopt, "/p/wrapper", "/p/wrapper/data"},
      {"/p/own", "/p/wrapper", "/p/own/data"},
      {"", std::nullopt, "data"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    if (c.vexlo_dir) env.set("VEXLO_PORTABLE_DIR", *c.vexlo_dir);
    if (c.wrapper_dir) env.set("PORTABLE_EXECUTABLE_DIR", *c.wrapper_dir);
    std::string err;
    EXPECT_EQ(resolve(err), c.expected);
    EXPECT_EQ(err, "");
  }
  EXPECT_TRUE(fs::exists(old() / "clipboard.db"));
}

TEST_F(DataDirTest, NewFolderWithSettingsOnlyIsUsedDirectly) {
  write_file(fresh() / "settings.json", "{}");
  write_file(old() / "clipboard.db", "old");
  std::string err;
  EXPECT_EQ(resolve(err), fresh());
  EXPECT_TRUE(fs::exists(old() / "clipboard.db"));
}

TEST_F(DataDirTest, NothingToAdoptGivesTheNewFolder) {
  write_file(old() / "notes.txt", "not a marker");
  fs::create_directories(exe_dir() / "data" / "clipboard.db");  // a folder is no marker
  std::string err;
  EXPECT_EQ(resolve(err), fresh());
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(fresh()));
}

TEST_F(DataDirTest, OldInstalledFolderMovesIntoAnEmptyNewFolder) {
  write_file(old() / "clipboard.db", "db");
  write_file(old() / "logs" / "app-2025-01-01.log", "line");
  fs::create_directories(fresh());  // empty: replaced by the old folder
  std::string err;
  EXPECT_EQ(resolve(err), fresh());
  EXPECT_EQ(read_file(fresh() / "clipboard.db"), "db");
  EXPECT_EQ(read_file(fresh() / "logs" / "app-2025-01-01.log"), "line");
  EXPECT_FALSE(fs::exists(old()));
  EXPECT_NE(err.find("] [INFO] [paths] 已将安装版数据从 " + old().string() + " 迁移到 " + fresh().string() + "\n"),
            std::string::npos)
      << err;
}

TEST_F(DataDirTest, OldInstalledFolderStaysInUseWhenTheMoveIsRefused) {
  write_file(old() / "clipboard.db", "db");
  write_file(fresh() / "preview-cache" / "x.png", "x");  // not empty, not a data folder
  std::string err;
  EXPECT_EQ(resolve(err), old());
  EXPECT_EQ(read_file(old() / "clipboard.db"), "db");
  EXPECT_TRUE(fs::exists(fresh() / "preview-cache" / "x.png"));
  EXPECT_NE(err.find("] [ERROR] [paths] 安装版数据迁移失败，暂时继续使用旧目录: " + old().string() + "\n"),
            std::string::npos)
      << err;
}

TEST_F(DataDirTest, FolderBesideTheExecutableIsAdoptedOnlyWithAnEarlierEditionsData) {
  const fs::path side = exe_dir() / "data";
  auto plant_database = [&] {
    fs::create_directories(side);
    auto db = open_database(side);
    ASSERT_TRUE(db) << db.error();
  };
  // A user's own "data" folder: another program's settings.json, a file merely named clipboard.db.
  write_file(side / "settings.json", "{}");
  write_file(side / "clipboard.db", "not a database");
  std::string err;
  EXPECT_EQ(resolve(err), fresh());
  EXPECT_EQ(read_file(side / "settings.json"), "{}");
  EXPECT_FALSE(fs::exists(fresh()));

  fs::remove(side / "clipboard.db");
  plant_database();
  EXPECT_EQ(resolve(err), fresh());
  EXPECT_EQ(read_file(fresh() / "settings.json"), "{}");
  EXPECT_TRUE(fs::exists(fresh() / "clipboard.db"));
  EXPECT_FALSE(fs::exists(side));
  EXPECT_NE(err.find("] [INFO] [paths] 已将旧版 exe 旁数据迁移到 " + fresh().string() + "\n"), std::string::npos)
      << err;

  // The new folder is taken by other files: the side folder stays in use.
  fs::remove_all(fresh());
  write_file(fresh() / "stray.txt", "x");
  plant_database();
  EXPECT_EQ(resolve(err), side);
  EXPECT_TRUE(fs::exists(side / "clipboard.db"));
  EXPECT_NE(err.find("] [WARN] [paths] exe 旁数据迁移失败，保留源目录: " + side.string() + "\n"), std::string::npos)
      << err;
}

TEST_F(DataDirTest, MarkersMustBeRegularFiles) {
  fs::create_directories(root() / "d");
  EXPECT_FALSE(is_data_dir(root() / "d"));
  write_file(root() / "elsewhere.json", "{}");
  fs::create_symlink(root() / "elsewhere.json", root() / "d" / "settings.json");
  EXPECT_FALSE(is_data_dir(root() / "d"));
  write_file(root() / "d" / "clipboard.db", "");
  EXPECT_TRUE(is_data_dir(root() / "d"));
}

TEST_F(DataDirTest, PathsCompareByCanonicalFormAndLetterCase) {
  fs::create_directories(root() / "Folder" / "sub");
  fs::create_directory_symlink(root() / "Folder", root() / "link");
  struct Case {
    fs::path a, b;
    bool same;
  };
  const Case cases[] = {
      {root() / "Folder", root() / "Folder" / "sub" / "..", true},
      {root() / "Folder", root() / "link", true},
      {root() / "Folder", root() / "FOLDER", true},  // missing: compared as written, case folded
      {"/missing/ÉTÉ", "/missing/été", true},  // every letter's case, as Windows finds files
      {"/missing/Иван", "/missing/иван", true},
      {"/missing/ı", "/missing/I", false},
      {"/missing/ÉTÉ", "/MISSING/ÉTÉ", true},
      {"/missing/a", "/missing/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F(DataDirTest, MigrationRefusesUnsafeTargets) {
  write_file(root() / "src" / "clipboard.db", "db");
  write_file(root() / "file-target", "x");
  write_file(root() / "full" / "keep.txt", "keep");
  struct Case {
    fs::path source, target;
  };
  const Case cases[] = {
      {root() / "src", root() / "src"},
      {root() / "src", root() / "src" / ".." / "src"},
      {root() / "missing", root() / "t1"},
      {root() / "src" / "clipboard.db", root() / "t2"},
      {root() / "src", root() / "file-target"},
      {root() / "src", root() / "full"},
      {root() / "src", "relative-without-parent"},
  };
  for (const auto& c : cases) EXPECT_FALSE(migrate_data_dir(c.source, c.target)) << c.target;
  EXPECT_EQ(read_file(root() / "src" / "clipboard.db"), "db");
  EXPECT_EQ(read_file(root() / "full" / "keep.txt"), "keep");
  EXPECT_EQ(read_file(root() / "file-target"), "x");
}

// A source on another file system cannot be renamed into place and is copied through the staging folder.
class CrossVolumeMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat shm {}, tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(target_side_.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
      GTEST_SKIP() << "needs /dev/shm on another file system";
    }
    char pattern[] = "/dev/shm/vexlo-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    source_root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    if (!source_root_.empty()) fs::remove_all(source_root_, ec);
  }
  fs::path source() const { return source_root_ / "data"; }
  fs::path target() const { return target_side_.path() / "Vexlo" / "data"; }
  fs::path staging() const { return target_side_.path() / "Vexlo" / "data.migrating"; }

  TempFolder target_side_;
  fs::path source_root_;
};

TEST_F(CrossVolumeMigrationTest, CopiesThroughStagingAndKeepsTheSource) {
  write_file(source() / "clipboard.db", "db");
  write_file(source() / "logs" / "deep" / "a.log", "a");
  write_file(staging() / "leftover.txt", "from an interrupted start");
  ASSERT_TRUE(migrate_data_dir(source(), target()));
  EXPECT_EQ(read_file(target() / "clipboard.db"), "db");
  EXPECT_EQ(read_file(target() / "logs" / "deep" / "a.log"), "a");
  EXPECT_FALSE(fs::exists(target() / "leftover.txt"));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(read_file(source() / "clipboard.db"), "db");
}

TEST_F(CrossVolumeMigrationTest, FailedCopyRemovesStagingAndLeavesTheSource) {
  write_file(source() / "clipboard.db", "db");
  fs::create_symlink(source() / "gone", source() / "dangling");
  EXPECT_FALSE(migrate_data_dir(source(), target()));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(read_file(source() / "clipboard.db"), "db");
}

}  // namespace
}  // namespace vexlo
