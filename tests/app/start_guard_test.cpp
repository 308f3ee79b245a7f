#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "app/start_guard.hpp"
#include "platform/process.hpp"

namespace vexlo {
namespace {

TEST(StartGuard, WaitArgumentParsing) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::uint32_t> pid;
  };
  const std::vector<Case> cases = {
      {{"vexlo"}, std::nullopt},
      {{"vexlo", "--wait-for-process=123"}, 123},
      {{"vexlo", "--wait-for-process=+123"}, 123},
      {{"vexlo", "--wait-for-process=4294967295"}, 4294967295U},
      {{"vexlo", "--wait-for-process="}, std::nullopt},
      {{"vexlo", "--wait-for-process=+"}, std::nullopt},
      {{"vexlo", "--wait-for-process=-"}, std::nullopt},
      {{"vexlo", "--wait-for-process=-5"}, std::nullopt},
      {{"vexlo", "--wait-for-process=12a"}, std::nullopt},
      {{"vexlo", "--wait-for-process= 12"}, std::nullopt},
      {{"vexlo", "--wait-for-process=4294967296"}, std::nullopt},
      {{"vexlo", "--wait-for-process=99999999999999999999"}, std::nullopt},
      {{"vexlo", "--wait-for-process=x", "--hidden", "--wait-for-process=77"}, 77},
      {{"vexlo", "--wait-for-process=5", "--wait-for-process=6"}, 5},
      {{"vexlo", "--wait-for-process", "42"}, std::nullopt},
      {{"--wait-for-process=9"}, 9},  // the program path is scanned too
  };
  for (auto& c : cases) EXPECT_EQ(find_wait_for_process_arg(c.args), c.pid) << ::testing::PrintToString(c.args);
}

TEST(StartGuard, WaitForPreviousProcess) {
  EXPECT_FALSE(wait_for_previous_process(0));
  EXPECT_FALSE(wait_for_previous_process(platform::current_process_id()));

  // A process that already ended (reaped, so its id is free): start-up goes on without waiting.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  EXPECT_TRUE(wait_for_previous_process(static_cast<std::uint32_t>(gone)));

  // A process that ends while we wait.
  pid_t child = fork();
  if (child == 0) {
    usleep(200 * 1000);
    _exit(0);
  }
  EXPECT_TRUE(wait_for_previous_process(static_cast<std::uint32_t>(child)));
  waitpid(child, nullptr, 0);
}

// The real program refuses to start when told to wait for pid 0, and leaves nothing behind.
TEST(StartGuard, ProgramRefusesWaitForPidZero) {
  const char* exe = std::getenv("VEXLO_TEST_EXE");
  if (!exe || !std::filesystem::exists(exe)) GTEST_SKIP() << "program not built";
  auto root = std::filesystem::temp_directory_path() / ("vexlo-guard-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  std::string command = "env -u LOCALAPPDATA VEXLO_SIM_ROOT='" + root.string() + "' XDG_RUNTIME_DIR='" +
                        root.string() + "' '" + exe + "' --wait-for-process=0 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 512> buf{};
  while (fgets(buf.data(), buf.size(), pipe)) output += buf.data();
  int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(output, "[message box] Vexlo启动失败: 旧进程未能及时退出，请关闭Vexlo后重新启动。\n");
  EXPECT_TRUE(std::filesystem::is_empty(root)) << "no data folder, no log, no socket";
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vexlo
