#pragma once
// Another process that holds clipboard.db (a backup tool, a database viewer, a sync tool, a second copy
// of the program) until it is told to let go: this test program started again, running only
// OtherProcess.HoldsTheFile (file_holder_helpers.cpp), a process of its own so that none of this one's
// SQLite state is shared.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/path_text.hpp"

extern char** environ;

namespace vexlo::test {

inline constexpr const char* kHoldEnv = "VEXLO_TEST_HOLD_DATABASE";
inline constexpr int kReadyFd = 3, kGoFd = 4;

class Holder {
 public:
  enum class Kind {
    IdleConnection,  // a connection that read once and stays open
    LongRead,        // a read left open: the log cannot be copied back past it nor start over
    SecondProgram,   // the program's own set-up on the same folder
    WriteLock,       // BEGIN EXCLUSIVE held open: the file's write lock
    WholeFile,       // exclusive locking mode after a write: nobody else may read the file either
  };
  static const char* name(Kind kind) {
    switch (kind) {
      case Kind::IdleConnection: return "idle";
      case Kind::LongRead: return "read";
      case Kind::SecondProgram: return "program";
      case Kind::WriteLock: return "write";
      case Kind::WholeFile: return "whole";
    }
    return "";
  }

  Holder(Kind kind, const std::filesystem::path& data) {
    int ready[2], go[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(go), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
    posix_spawn_file_actions_adddup2(&actions, go[0], kGoFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=OtherProcess.HoldsTheFile";
    std::string env = std::string(kHoldEnv) + "=" + name(kind) + ":" + path_to_utf8(data);
    std::string self_arg = self;
    std::vector<char*> argv{self_arg.data(), filter.data(), nullptr};
    std::vector<char*> envp{env.data()};
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char said = 0;
    EXPECT_EQ(read(ready[0], &said, 1), 1);
    EXPECT_EQ(said, 'y') << "the other process holds the file";
    close(ready[0]);
  }
  void let_go() {
    if (pid_ <= 0) return;
    const char go = 'g';
    (void)!write(go_, &go, 1);
    close(go_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  ~Holder() { let_go(); }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

}  // namespace vexlo::test
#endif
