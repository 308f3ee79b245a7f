#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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

// The real program started with its own environment; its standard output is read until the bridge's
// address shows, then left to drain.
class StartedProgram {
 public:
  StartedProgram(const std::string& exe, const std::vector<std::string>& env) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>("--hidden"), nullptr};
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~StartedProgram() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // The bridge's port once the program printed it within 20 s (before its setup runs).
  std::optional<int> port() {
    std::string seen;
    static const std::regex line("Vexlo UI: http://127\\.0\\.0\\.1:([0-9]+)/");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::smatch match;
    while (!std::regex_search(seen, match, line)) {
      pollfd p{out_, POLLIN, 0};
      if (std::chrono::steady_clock::now() > until || ::poll(&p, 1, 200) < 0) return std::nullopt;
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char buf[512];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return std::stoi(match[1]);
  }
  // The exit status once the program ended within 30 s.
  std::optional<int> exit_code() {
    for (int i = 0; i < 300 && !status_; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::optional<int> status_;
};

// Two starts on one data folder that cannot see each other (separate runtime folders, so neither hands
// over) both set up against the one history file: a start finding it locked waits rather than ending
// unseen. Each runs, then quits cleanly when asked. A few rounds, on a fresh folder each: the race is
// in creating the file.
TEST(StartGuard, TwoStartsOnOneDataFolderBothRunAndEndCleanly) {
  const char* exe = std::getenv("VEXLO_TEST_EXE");
  if (!exe || !std::filesystem::exists(exe)) GTEST_SKIP() << "program not built";
  const auto root = std::filesystem::temp_directory_path() / ("vexlo-two-starts-" + std::to_string(getpid()));
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(root);
    std::vector<std::unique_ptr<StartedProgram>> programs;
    for (const char* name : {"a", "b"}) {
      const auto own = root / name;
      std::filesystem::create_directories(own / "sim");
      std::filesystem::create_directories(own / "runtime");
      programs.push_back(std::make_unique<StartedProgram>(
          exe, std::vector<std::string>{"LOCALAPPDATA=" + (root / "local").string(), "VEXLO_SIM_ROOT=" + (own / "sim").string(),
                                        "XDG_RUNTIME_DIR=" + (own / "runtime").string(), "VEXLO_BRIDGE_TOKEN=t0k3n",
                                        "VEXLO_DISABLE_LEGACY_CLEANUP=1", "PATH=/usr/bin:/bin"}));
    }
    for (auto& program : programs) {
      auto port = program->port();
      ASSERT_TRUE(port) << "the program did not start its bridge";
      // Answered once the setup has run (calls wait for the event loop), then the program quits.
      httplib::Client client("127.0.0.1", *port);
      client.set_read_timeout(30, 0);
      auto answer = client.Post("/ipc/quit_app", {{"Authorization", "Bearer t0k3n"}, {"X-Vexlo-Window", "main"}}, "{}",
                                "application/json");
      ASSERT_TRUE(answer) << "no answer (" << httplib::to_string(answer.error())
                           << "): the start ended during its setup, or its answer was cut off";
      EXPECT_EQ(answer->status, 200);
    }
    for (auto& program : programs) EXPECT_EQ(program->exit_code(), 0);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vexlo
