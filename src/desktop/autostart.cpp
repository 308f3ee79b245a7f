/*
 * Makes Windows start the program at logon, either through a value under the current user's
 * kRunKey or, when it has to run elevated, through a scheduled task. sync_autostart brings both
 * into line with the two settings: sync_elevated_task goes first, and the registry start value is
 * touched only once that has succeeded. The task's name and command line are also kept in the
 * registry between runs. The start value and the task's presence are checked again after a change,
 * so success means the new state was seen, not just requested.
 */
#include "desktop/autostart.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/log.hpp"
#include "desktop/process_paths.hpp"
#include "desktop/registry.hpp"
#include "platform/env.hpp"
#include "platform/token.hpp"
#include "platform/tools.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"
#include "util/utf16.hpp"

namespace vexlo {

namespace {

namespace fs = std::filesystem;

constexpr const char* kRunValueName = "Vexlo";
constexpr const char* kTaskNameValue = "ElevatedTaskName";
constexpr const char* kTaskCommandValue = "ElevatedTaskCommand";
// Names an earlier release gave the task, removed once when found.
constexpr const char* kEarlierTaskNames[] = {"Vexlo", "Vexlo", "Vexlo-Elevated-Autostart", "Morlind-Elevated-Autostart"};

// The quotes keep a path with spaces in one piece: C:\My Apps\a.exe becomes "C:\My Apps\a.exe"
// --hidden.
std::string autostart_command_line(const std::string& exe) { return "\"" + exe + "\" --hidden"; }

// For the log line only: C:\a.exe is shown as Some("C:\\a.exe"), a missing path as None.
std::string describe_target(const std::optional<std::string>& exe) {
  if (!exe) return "None";
  std::string quoted = "\"";
  for (char c : *exe) {
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return "Some(" + quoted + "\")";
}

// A value that already matches is not written again; an empty optional stands for removal. Changes
// are read back, so a write that reports success without taking effect still gives false.
bool sync_run_value(bool want, const std::string& command) {
  auto current = reg_read_string(Hive::CurrentUser, kRunKey, kRunValueName);
  if (want) {
    if (current == command) return true;
    if (!reg_write_string(Hive::CurrentUser, kRunKey, kRunValueName, command)) return false;
    return reg_read_string(Hive::CurrentUser, kRunKey, kRunValueName) == command;
  }
  if (!reg_write_string(Hive::CurrentUser, kRunKey, kRunValueName, std::nullopt)) return false;
  return !reg_read_string(Hive::CurrentUser, kRunKey, kRunValueName).has_value();
}

bool ascii_iequal(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_lower(a) == ascii_lower(b); }

}  // namespace

// Reads a binary SID: revision, number of sub-authorities, six authority bytes with the highest
// first, then four bytes per sub-authority with the lowest first. The bytes 01 01 00 00 00 00 00
// 05 12 00 00 00 give S-1-5-18.
std::optional<std::string> format_sid(const std::vector<std::uint8_t>& sid) {
  // 68 is the largest size, 8 + 4 * 15. The lower bound has to hold before sid[1] and the
  // authority bytes are read.
  if (sid.size() < 8 || sid.size() > 68 || sid[0] != 1) return std::nullopt;
  std::size_t count = sid[1];
  if (count > 15 || sid.size() < 8 + 4 * count) return std::nullopt;
  std::uint64_t authority = 0;
  for (std::size_t i = 2; i < 8; ++i) authority = (authority << 8) | sid[i];
  std::string text = fmt::format("S-{}-{}", sid[0], authority);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = 8 + 4 * i;
    // The top byte is made unsigned first: as an int, 128 or more shifted by 24 would run into the
    // sign bit.
    std::uint32_t sub = sid[at] | (sid[at + 1] << 8) | (sid[at + 2] << 16) | (static_cast<std::uint32_t>(sid[at + 3]) << 24);
    text += fmt::format("-{}", sub);
  }
  return text;
}

std::optional<std::string> current_user_sid() {
  auto sid = platform::token_user_sid();
  if (!sid) return std::nullopt;
  return format_sid(*sid);
}

TaskPresence task_file_exists(const std::string& name) {
  auto windows = platform::get_env("SystemRoot");
  if (!windows) windows = platform::get_env("WINDIR");
  if (!windows) return TaskPresence::Undetermined;
  std::error_code ec;
  auto status = fs::status(path_from_utf8(*windows) / "System32" / "Tasks" / path_from_utf8(name), ec);
  // A missing file may set ec as well, so not_found is tested first; otherwise an absent task
  // would count as undetermined. Other errors, such as denied access, tell nothing about the task.
  if (status.type() == fs::file_type::not_found) return TaskPresence::Absent;
  if (ec) return TaskPresence::Undetermined;
  return TaskPresence::Exists;
}

bool run_schtasks(const std::vector<std::string>& args) {
  auto run = platform::run_hidden_and_wait(system32_path("schtasks.exe"), args);
  return run && run->exit_code == 0;
}

std::string decode_tool_output(std::string_view bytes) {
  bool bom = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE;
  // Without a byte order mark, a zero second byte points to UTF-16: XML starts with '<', stored as
  // 3C 00. The loop joins low byte and high byte and drops an odd last one.
  if (bom || (bytes.size() >= 2 && bytes[1] == '\0')) {
    if (bom) bytes.remove_prefix(2);
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return utf16_to_utf8(units);
  }
  return utf16_to_utf8(utf8_to_utf16(bytes));  // invalid sequences replaced
}

std::string elevated_task_xml(const std::string& user_sid, const std::string& exe) {
  // Folder names may contain &, which would make the definition malformed if inserted as it is.
  auto escape = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.push_back(c);
      }
    }
    return out;
  };
  // The command is the bare path, unlike in autostart_command_line, because the arguments have an
  // element of their own.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      "  <Triggers>\n"
      "    <LogonTrigger>\n"
      "      <Enabled>true</Enabled>\n"
      "    </LogonTrigger>\n"
      "  </Triggers>\n"
      "  <Principals>\n"
      "    <Principal id=\"Author\">\n"
      "      <UserId>{}</UserId>\n"
      "      <LogonType>InteractiveToken</LogonType>\n"
      "      <RunLevel>HighestAvailable</RunLevel>\n"
      "    </Principal>\n"
      "  </Principals>\n"
      "  <Settings>\n"
      "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
      "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
      "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
      "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
      "    <Priority>4</Priority>\n"
      "    <Enabled>true</Enabled>\n"
      "  </Settings>\n"
      "  <Actions Context=\"Author\">\n"
      "    <Exec>\n"
      "      <Command>{}</Command>\n"
      "      <Arguments>--hidden</Arguments>\n"
      "    </Exec>\n"
      "  </Actions>\n"
      "</Task>\n",
      escape(user_sid), escape(exe));
}

// True means nothing is left to do: the task is gone, belongs to another account or names no user.
// False means its owner could not be read or the deletion failed; sync_elevated_task then stops
// before recording the task name, so the next sync tries again.
bool delete_task_if_owned(const std::string& name) {
  if (task_file_exists(name) == TaskPresence::Absent) return true;
  auto sid = current_user_sid();
  if (!sid) return false;
  auto run = platform::run_hidden_and_wait(system32_path("schtasks.exe"), {"/Query", "/TN", name, "/XML"});
  if (!run || run->exit_code != 0) return false;
  std::string xml = decode_tool_output(run->output);
  auto open = xml.find("<UserId>");
  if (open == std::string::npos) return true;
  auto close = xml.find("</UserId>", open);
  if (close == std::string::npos) return true;
  std::string user = trim_white_space(std::string_view(xml).substr(open + 8, close - open - 8));
  if (!ascii_iequal(user, *sid)) return true;  // another account's task stays
  return run_schtasks({"/Delete", "/TN", name, "/F"});
}

bool sync_elevated_task(bool enable) {
  auto sid = current_user_sid();
  if (!sid) return false;
  // With the SID in the name, each account on a machine gets a task of its own.
  const std::string task = "Vexlo-Elevated-" + *sid;
  auto stored = reg_read_string(Hive::CurrentUser, kVexloKey, kTaskNameValue);
  if (stored != task) {
    for (const char* earlier : kEarlierTaskNames) {
      if (task_file_exists(earlier) == TaskPresence::Exists && !delete_task_if_owned(earlier)) return false;
    }
  }
  TaskPresence presence = task_file_exists(task);
  if (enable) {
    auto exe = current_exe_path();
    if (!exe) return false;
    std::string command = autostart_command_line(*exe);
    // From a definition rather than schtasks' switches, which keep the scheduler's defaults: no start on
    // battery, stopped when the power cord is pulled and after 72 hours, and a priority below normal (the
    // keyboard hook would lose to every program under load and be removed more often).
    if (auto registered = platform::register_scheduled_task(task, elevated_task_xml(*sid, *exe), *sid); !registered) {
      write_log(LogLevel::Warn, "[autostart] 创建提权自启动任务失败: " + registered.error());
      return false;
    }
    if (task_file_exists(task) != TaskPresence::Exists) return false;
    // The task and its two registry values belong together: if either write fails, the new task is
    // deleted again and the sync counts as failed.
    if (reg_write_string(Hive::CurrentUser, kVexloKey, kTaskNameValue, task) &&
        reg_write_string(Hive::CurrentUser, kVexloKey, kTaskCommandValue, command))
      return true;
    (void)run_schtasks({"/Delete", "/TN", task, "/F"});
    return false;
  }
  // When the task folder cannot be read, the stored name decides: deletion is tried only if an
  // earlier sync recorded this very task.
  bool remove = presence == TaskPresence::Exists || (presence == TaskPresence::Undetermined && stored == task);
  if (remove && !run_schtasks({"/Delete", "/TN", task, "/F"})) return false;
  if (task_file_exists(task) != TaskPresence::Absent) return false;
  // The name is stored even though the task is gone, because a matching name is what lets the next
  // sync skip the search for earlier tasks.
  if (!reg_write_string(Hive::CurrentUser, kVexloKey, kTaskNameValue, task)) return false;
  return reg_write_string(Hive::CurrentUser, kVexloKey, kTaskCommandValue, std::nullopt);
}

// At most one kind of start is wanted. With both settings on, the task is made and the registry
// start value removed; with only auto_start, the reverse; without auto_start, both go. If the task
// step fails, the start value stays as it was, so a failed switch to the elevated start does not
// take away a plain one already in place.
bool sync_autostart(bool auto_start, bool run_as_admin) {
  bool ok = sync_elevated_task(auto_start && run_as_admin);
  if (ok) {
    auto exe = current_exe_path();
    ok = exe && sync_run_value(auto_start && !run_as_admin, autostart_command_line(*exe));
  }
  std::string line = fmt::format("enabled={} admin={} target={}", auto_start, run_as_admin, describe_target(current_exe_path()));
  if (ok) {
    write_log(LogLevel::Info, "[autostart] 已同步：" + line);
  } else {
    write_log(LogLevel::Warn, "[autostart] 同步失败：" + line);
  }
  return ok;
}

}  // namespace vexlo
