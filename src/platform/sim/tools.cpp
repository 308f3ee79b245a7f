// Child processes on the simulated machine. The system tools the program runs are answered by small
// models of them (whoami, schtasks, taskkill, getmac, the earlier edition's uninstaller); any other
// program is a real program of this host, run with its standard output read through a pipe. Every
// start is recorded in the machine's `processes` list with its Windows command line.
#include "platform/tools.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/env.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/machine_info_sim.hpp"
#include "platform/sim/token_sim.hpp"
#include "util/command_line.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"
#include "util/utf16.hpp"

// POSIX leaves this declaration to the program. Handing it to posix_spawn gives children this
// process's environment.
extern char** environ;

namespace vexlo::platform {
namespace {

namespace fs = std::filesystem;

// Low byte first after the mark, so A becomes FF FE 41 00. schtasks hands these bytes back raw for
// /Query /XML, and task_user relies on the mark being there.
std::string utf16le_with_bom(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (char16_t u : utf8_to_utf16(text)) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text between <UserId> and </UserId> of a task file written in UTF-16LE with a BOM.
std::string task_user(const fs::path& file) {
  std::string raw = read_all(file);
  std::u16string units;
  // Starts at 2 to skip the byte-order mark. The casts to unsigned char keep bytes from 0x80 up
  // from sign-extending into the other half of the unit.
  for (std::size_t i = 2; i + 1 < raw.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8)));
  std::string text = utf16_to_utf8(units);
  auto open = text.find("<UserId>");
  auto close = open == std::string::npos ? open : text.find("</UserId>", open);
  if (close == std::string::npos) return {};
  // 8 is the length of <UserId>.
  return trim_white_space(text.substr(open + 8, close - open - 8));
}

std::optional<std::string> option_after(const std::vector<std::string>& args, std::string_view option) {
  // Stops one short of the end, because an option in last place has no value; of repeated options
  // the first counts.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (ascii_lower(args[i]) == ascii_lower(option)) return args[i + 1];
  return std::nullopt;
}

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  for (const auto& a : args)
    if (ascii_lower(a) == ascii_lower(flag)) return true;
  return false;
}

ToolRun whoami(const std::vector<std::string>& args) {
  if (!has_flag(args, "/groups")) return {0, "desktop\\user\r\n"};
  auto token = sim::token_state();
  std::string out =
      "\r\nGROUP INFORMATION\r\n-----------------\r\n\r\n"
      "Everyone                               Well-known group S-1-1-0      Mandatory group, Enabled by default\r\n"
      "BUILTIN\\Users                          Alias            S-1-5-32-545 Mandatory group, Enabled by default\r\n";
  // An administrator whose token is not elevated still has the group, but marked for deny only, as
  // UAC's filtered token shows it. Readers must look at the attributes, not just at the SID.
  if (token.admin)
    out += std::string("BUILTIN\\Administrators                 Alias            S-1-5-32-544 ") +
           (token.elevated ? "Mandatory group, Enabled by default, Owner\r\n" : "Group used for deny only\r\n");
  return {0, out};
}

ToolRun schtasks(const fs::path& exe, const std::vector<std::string>& args) {
  // Lies beside the tool itself: for a schtasks.exe in System32 this is the Tasks folder
  // register_scheduled_task writes to, so both see the same tasks.
  fs::path tasks = exe.parent_path() / "Tasks";
  auto name = option_after(args, "/TN");
  // The name becomes a file name, so separators and the dot names are refused; otherwise a task
  // could land outside Tasks.
  if (!name || name->empty() || name->find_first_of("/\\") != std::string::npos || *name == "." || *name == "..")
    return {1, "ERROR: Invalid argument/option.\r\n"};
  fs::path file = tasks / *name;
  std::error_code ec;
  auto token = sim::token_state();
  if (has_flag(args, "/Create")) {
    auto command = option_after(args, "/TR");
    if (!command) return {1, "ERROR: Invalid syntax.\r\n"};
    auto level = option_after(args, "/RL");
    if (level && ascii_lower(*level) == "highest" && !token.elevated) return {1, "ERROR: Access is denied.\r\n"};
    if (fs::exists(file, ec) && !has_flag(args, "/F")) return {1, "ERROR: Cannot create a file when that file already exists.\r\n"};
    fs::create_directories(tasks, ec);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task version=\"1.2\">\r\n  <Principals>\r\n"
                      "    <Principal id=\"Author\">\r\n      <UserId>" + xml_escape(token.sid) +
                      "</UserId>\r\n      <RunLevel>" + (level ? "HighestAvailable" : "LeastPrivilege") +
                      "</RunLevel>\r\n    </Principal>\r\n  </Principals>\r\n  <Actions>\r\n    <Exec>\r\n      <Command>" +
                      xml_escape(*command) + "</Command>\r\n    </Exec>\r\n  </Actions>\r\n</Task>\r\n";
    std::ofstream(file, std::ios::binary) << utf16le_with_bom(xml);
    return {0, "SUCCESS: The scheduled task has successfully been created.\r\n"};
  }
  // Checked after /Create, the one action that may meet a missing file; /Delete and /Query need
  // the task to exist.
  if (!fs::is_regular_file(file, ec)) return {1, "ERROR: The system cannot find the file specified.\r\n"};
  if (has_flag(args, "/Delete")) {
    // Without elevation a task can be deleted by the user named in its own UserId and by no other.
    if (!token.elevated && ascii_lower(task_user(file)) != ascii_lower(token.sid)) return {1, "ERROR: Access is denied.\r\n"};
    fs::remove(file, ec);
    return {ec ? 1 : 0, ""};
  }
  if (has_flag(args, "/Query")) return {0, has_flag(args, "/XML") ? read_all(file) : *name + "\r\n"};
  return {1, "ERROR: Invalid syntax.\r\n"};
}

// The earlier edition's uninstaller removes the folder it was installed in when run silently.
ToolRun legacy_uninstaller(const fs::path& exe, const std::vector<std::string>& args) {
  if (has_flag(args, "/S")) {
    std::error_code ec;
    // The folder includes the uninstaller itself. Errors are dropped, and exit code 0 comes back
    // with or without /S.
    fs::remove_all(exe.parent_path(), ec);
  }
  return {0, ""};
}

// Runs a real program with each argument as one argv element and waits for it.
std::expected<ToolRun, std::string> run_real_program(const fs::path& exe, const std::vector<std::string>& args) {
  // Owns the strings behind argv. It must be complete before the pointers are taken, since growing
  // the vector could move the strings.
  std::vector<std::string> storage{exe.string()};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child; dup2 onto standard output makes a copy
  // without that flag, and that copy is what the child writes to.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  // Returns the error number itself rather than setting errno, hence strerror(rc) below.
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  ToolRun run;
  char buffer[4096];
  // Reads to end of file, which can arrive because the parent has closed its own write end above.
  // A read error other than EINTR also ends the loop and keeps what was read so far.
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // Waited for after the pipe is drained: a child with more output than the pipe holds would
  // otherwise block on writing while the parent blocks here.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status and is reported as -1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

std::expected<ToolRun, std::string> run_hidden_and_wait(const fs::path& exe, const std::vector<std::string>& args) {
  {
    // Recorded before the program is looked up, so failed starts are listed too; the scope ends
    // before the tool runs, so the log is not locked while a child works.
    auto& log = sim::machine_log();
    std::lock_guard lock(log.mutex);
    log.processes.push_back({{"exe", exe.string()}, {"command_line", build_windows_command_line(exe.string(), args)}});
  }
  std::string file = ascii_lower(exe.filename().string());
  if (file == "whoami.exe") return whoami(args);
  if (file == "schtasks.exe") return schtasks(exe, args);
  if (file == "taskkill.exe") return ToolRun{0, ""};
  if (file == "getmac.exe") return sim::run_getmac();
  std::error_code ec;
  // The modelled tools above are answered without this check; from here on the program has to
  // exist on disk.
  if (!fs::is_regular_file(exe, ec)) return std::unexpected(std::string("系统找不到指定的文件。"));
  if (file == "uninstall morlind.exe") return legacy_uninstaller(exe, args);
  return run_real_program(exe, args);
}

// The simulated Task Scheduler keeps each task as its file under System32\Tasks, in UTF-16LE with a byte-order
// mark as the service writes it; a highest-level task needs an elevated caller, as there.
std::expected<void, std::string> register_scheduled_task(const std::string& name, const std::string& xml,
                                                         const std::string& user_sid) {
  (void)user_sid;  // the simulated token has one user
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
    return std::unexpected(std::string("参数错误。"));
  if (xml.find("<RunLevel>HighestAvailable</RunLevel>") != std::string::npos && !sim::token_state().elevated)
    return std::unexpected(std::string("拒绝访问。"));
  fs::path tasks = path_from_utf8(get_env("SystemRoot").value_or("")) / "System32" / "Tasks";
  std::error_code ec;
  fs::create_directories(tasks, ec);
  std::ofstream out(tasks / path_from_utf8(name), std::ios::binary | std::ios::trunc);
  out << utf16le_with_bom(xml);
  // A file that could not be opened also leaves the stream failed after the write, so one test
  // covers both.
  if (!out) return std::unexpected(std::string("系统找不到指定的路径。"));
  return {};
}

}  // namespace vexlo::platform
