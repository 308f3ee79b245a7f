// System tools run without a console window, their standard output read through a pipe that only the
// child inherits.
#include "platform/tools.hpp"

#include <windows.h>

#include "platform/win32/handle.hpp"
#include "platform/win32/system_error.hpp"
#include "platform/win32/wide.hpp"
#include "util/command_line.hpp"
#include "util/path_text.hpp"

namespace vexlo::platform {

std::expected<ToolRun, std::string> run_hidden_and_wait(const std::filesystem::path& exe,
                                                        const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win32::Handle read_end, write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) return std::unexpected(win32::last_error_text());
  if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return std::unexpected(win32::last_error_text());

  // Only the pipe's write end goes to the child, not whatever else happens to be inheritable right now.
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<std::uint8_t> list_storage(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) return std::unexpected(win32::last_error_text());
  HANDLE inherited = write_end.get();
  bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited, sizeof inherited,
                                          nullptr, nullptr) != 0;
  std::string list_error = listed ? std::string() : win32::last_error_text();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.lpAttributeList = list;
  std::wstring command_line = win32::to_wide(build_windows_command_line(path_to_utf8(exe), args));
  PROCESS_INFORMATION info{};
  bool started = listed && CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                          nullptr, nullptr, &startup.StartupInfo, &info) != 0;
  std::string start_error = started ? std::string() : listed ? win32::last_error_text() : list_error;
  DeleteProcThreadAttributeList(list);
  if (!started) return std::unexpected(start_error);
  win32::Handle process(info.hProcess);
  CloseHandle(info.hThread);
  // Our copy of the write end goes, so the read ends when the child (and anything it started) closes it.
  write_end.reset();

  ToolRun run;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return std::unexpected(win32::last_error_text());
  run.exit_code = static_cast<int>(code);
  return run;
}

}  // namespace vexlo::platform
