#include "desktop/process_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/scoped_test_env.hpp"
#include "platform/process.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

TEST(ProcessPaths, PortableExecutableFileReplacesTheRunningExecutableOnlyWhenItExists) {
  TempFolder temp;
  std::ofstream(temp.path() / "Vexlo.exe").close();
  fs::create_directory(temp.path() / "folder");
  const std::string running = platform::current_exe_path().string();
  ASSERT_FALSE(running.empty());

  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const std::string unnormalised = temp.path().string() + "/./Vexlo.exe";
  const Case cases[] = {
      {unnormalised, unnormalised},  // taken as written
      {(temp.path() / "folder").string(), (temp.path() / "folder").string()},
      {(temp.path() / "missing.exe").string(), running},
      {"", running},
      {std::nullopt, running},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    if (c.value) {
      env.set("PORTABLE_EXECUTABLE_FILE", *c.value);
    } else {
      env.unset("PORTABLE_EXECUTABLE_FILE");
    }
    EXPECT_EQ(current_exe_path(), c.expected) << c.value.value_or("(absent)");
  }
}

TEST(ProcessPaths, PortableModeFollowsThePresenceOfEitherVariable) {
  struct Case {
    std::optional<std::string> vexlo_dir, wrapper_dir;
    bool portable;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"", std::nullopt, true},
      {std::nullopt, "", true},
      {"D:\\Vexlo", std::nullopt, true},
      {std::nullopt, "D:\\Portable", true},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    c.vexlo_dir ? env.set("VEXLO_PORTABLE_DIR", *c.vexlo_dir) : env.unset("VEXLO_PORTABLE_DIR");
    c.wrapper_dir ? env.set("PORTABLE_EXECUTABLE_DIR", *c.wrapper_dir) : env.unset("PORTABLE_EXECUTABLE_DIR");
    EXPECT_EQ(detect_portable_mode(), c.portable);
  }
}

TEST(ProcessPaths, SystemToolsComeFromTheWindowsFolder) {
  TempFolder temp;
  ScopedEnv env;
  env.set("VEXLO_SIM_ROOT", temp.path().string()).set("SystemRoot", "/win");
  EXPECT_EQ(system32_path("whoami.exe"), fs::path("/win/System32/whoami.exe"));
  // Every Windows process has SystemRoot; the simulated machine lays it out under its root.
  env.unset("SystemRoot");
  EXPECT_EQ(system32_path("schtasks.exe"), temp.path() / "Windows" / "System32" / "schtasks.exe");
}

}  // namespace
}  // namespace vexlo
