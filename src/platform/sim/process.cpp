/*
 * Implements the platform's process calls on a Linux host: /proc supplies the program's own path
 * and arguments, pidfds serve for waiting, and posix_spawn starts programs. A wait goes through
 * open, wait and close on one ProcessHandle, whose fd is -1 once closed. Both start functions
 * build an argument vector and a display text, then meet in spawn_detached, which logs and
 * launches. shell_execute only logs.
 */
#include "platform/process.hpp"

#include <poll.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <fstream>
#include <iterator>

#include "platform/sim/machine.hpp"
#include "platform/sim/token_sim.hpp"
#include "util/command_line.hpp"

extern char** environ;

namespace vexlo::platform {

// The simulated machine's processes are the real processes of this host: a restarted program waits for
// its real predecessor.
std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

void release_free_heap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// The error_code overload keeps a failed read from throwing; the caller gets an empty path
// instead.
std::filesystem::path current_exe_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::vector<std::string> command_line_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument ends in a zero byte, and empty ones are kept: "a\0\0b\0" gives "a", "" and "b".
  // The program name comes first.
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::expected<ProcessHandle, std::uint32_t> open_process_for_wait(std::uint32_t pid) {
  // Larger values would turn negative as pid_t. Both cases get the same error as a process that
  // does not exist.
  if (pid == 0 || pid > 0x7fffffffU) return std::unexpected(kErrorInvalidParameter);
  // The descriptor stays bound to this very process, so a later reuse of the pid cannot mislead
  // the wait.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) {
    if (errno == ESRCH || errno == EINVAL) return std::unexpected(kErrorInvalidParameter);
    return std::unexpected(kErrorAccessDenied);
  }
  return ProcessHandle{pid, fd};
}

WaitResult wait_for_process(const ProcessHandle& handle, std::uint32_t timeout_ms) {
  if (handle.fd < 0) return WaitResult::Failed;
  pollfd pfd{handle.fd, POLLIN, 0};
  int rc;
  do {
    // A pidfd becomes readable when its process ends. A timeout of 0xFFFFFFFF casts to -1, which
    // makes poll wait without limit.
    rc = ::poll(&pfd, 1, static_cast<int>(timeout_ms));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return WaitResult::Failed;
  if (rc == 0) return WaitResult::Timeout;
  return WaitResult::Object0;
}

bool close_process_handle(ProcessHandle& handle) {
  if (handle.fd < 0) return false;
  bool ok = ::close(handle.fd) == 0;
  // Cleared even if close failed, so a second call returns false rather than closing a descriptor
  // that has since been reused.
  handle.fd = -1;
  return ok;
}

namespace {

// A program of this host started detached; `command_line` is what the machine's process list shows.
std::expected<std::uint32_t, std::string> spawn_detached(const std::filesystem::path& exe,
                                                         std::vector<std::string> argv_storage,
                                                         const std::string& command_line) {
  std::vector<char*> argv;
  // These pointers reach into argv_storage, which must stay alive and unchanged until posix_spawn
  // returns.
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  {
    auto& log = sim::machine_log();
    std::lock_guard lock(log.mutex);
    // Logged before the launch, so an attempt that fails is listed too.
    log.processes.push_back({{"exe", exe.string()}, {"command_line", command_line}});
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session detaches the child from this program's terminal and process group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return static_cast<std::uint32_t>(pid);
}

}  // namespace

std::expected<std::uint32_t, std::string> start_process(const std::filesystem::path& exe,
                                                        const std::vector<std::string>& args) {
  std::vector<std::string> argv_storage{exe.string()};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::string command_line;
  // Joined without quotes, for the log only: the argument "a b" looks like two here, but the child
  // receives it as one.
  for (std::size_t i = 0; i < argv_storage.size(); ++i) command_line += (i ? " " : "") + argv_storage[i];
  return spawn_detached(exe, std::move(argv_storage), command_line);
}

// The program gets the arguments a Windows program's C runtime makes of the raw text.
std::expected<std::uint32_t, std::string> start_process_raw(const std::filesystem::path& exe, const std::string& raw_args) {
  std::vector<std::string> argv_storage{exe.string()};
  for (auto& arg : split_windows_arguments(raw_args)) argv_storage.push_back(std::move(arg));
  return spawn_detached(exe, std::move(argv_storage), "\"" + exe.string() + "\" " + raw_args);
}

// Nothing is opened. Only "runas" can fail, when the simulated token declines the prompt, and the
// request is logged even then.
bool shell_execute(const std::string& verb, const std::string& file, const std::string& params) {
  auto& log = sim::machine_log();
  std::lock_guard lock(log.mutex);
  log.shell.push_back({{"verb", verb}, {"file", file}, {"params", params}});
  // A declined UAC prompt is the shell's refusal.
  return verb != "runas" || sim::token_state().uac_accepts;
}

}  // namespace vexlo::platform
