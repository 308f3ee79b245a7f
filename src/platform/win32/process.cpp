// Processes through the Win32 calls: the own process, waits on other processes, and starting programs
// with a command line the C runtime splits back into exactly the given arguments.
#include "platform/process.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/handle.hpp"
#include "platform/win32/system_error.hpp"
#include "platform/win32/wide.hpp"
#include "util/command_line.hpp"
#include "util/path_text.hpp"

namespace vexlo::platform {

using win32::from_wide;
using win32::to_wide;

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

// Asks the default heap to merge its free blocks and give back large ones; the size it returns is
// not needed.
void release_free_heap() { (void)HeapCompact(GetProcessHeap(), 0); }

std::filesystem::path current_exe_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD units = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (units == 0) return {};
    // A result equal to the buffer size means the path was cut off. A 300-character path fills the
    // first 260 units, so the buffer doubles to 520 and the next call returns 300, which fits.
    if (units < buffer.size()) {
      buffer.resize(units);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
  }
}

// The program name comes first, as in argv; the list is empty if the command line can't be split.
std::vector<std::string> command_line_args() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return {};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(from_wide(argv[i]));
  // The array and its strings are one allocation, so a single LocalFree releases them all, after
  // they have been copied.
  LocalFree(argv);
  return args;
}

// Asks for SYNCHRONIZE alone, which is enough to wait but not to query or end the process. The
// caller owns the handle until close_process_handle.
std::expected<ProcessHandle, std::uint32_t> open_process_for_wait(std::uint32_t pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
  return ProcessHandle{pid, process};
}

// Object0 means the process has ended. A timeout of 0 only checks and returns at once, and
// 0xFFFFFFFF waits without limit.
WaitResult wait_for_process(const ProcessHandle& handle, std::uint32_t timeout_ms) {
  if (!handle.handle) return WaitResult::Failed;
  switch (WaitForSingleObject(handle.handle, timeout_ms)) {
    case WAIT_OBJECT_0: return WaitResult::Object0;
    case WAIT_TIMEOUT: return WaitResult::Timeout;
    case WAIT_ABANDONED: return WaitResult::Abandoned;
    default: return WaitResult::Failed;
  }
}

bool close_process_handle(ProcessHandle& handle) {
  if (!handle.handle) return false;
  bool ok = CloseHandle(handle.handle) != 0;
  // Cleared even if closing failed, so a second close returns false and a later wait gives Failed,
  // rather than either using a stale handle value.
  handle.handle = nullptr;
  return ok;
}

std::expected<std::uint32_t, std::string> start_process(const std::filesystem::path& exe,
                                                        const std::vector<std::string>& args) {
  // Must be a modifiable string: CreateProcessW may write into the command line it is given.
  std::wstring command_line = to_wide(build_windows_command_line(path_to_utf8(exe), args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info))
    return std::unexpected(win32::last_error_text());
  // Closing these handles doesn't stop the new process. The caller gets only its id, which the
  // system may reuse after the process ends.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<std::uint32_t>(info.dwProcessId);
}

// Passes raw_args on unchanged, so any quoting inside them is the caller's job. Only the exe path
// is quoted: C:\a b\x.exe with /S /Q becomes "C:\a b\x.exe" /S /Q. Unlike start_process, a console
// program started here gets no console window.
std::expected<std::uint32_t, std::string> start_process_raw(const std::filesystem::path& exe, const std::string& raw_args) {
  std::wstring command_line = L"\"" + exe.wstring() + L"\" " + to_wide(raw_args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &info))
    return std::unexpected(win32::last_error_text());
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<std::uint32_t>(info.dwProcessId);
}

bool shell_execute(const std::string& verb, const std::string& file, const std::string& params) {
  const std::wstring wide_verb = to_wide(verb), wide_file = to_wide(file), wide_params = to_wide(params);
  // The HINSTANCE returned is really a status number, hence the cast to an integer.
  auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, wide_verb.c_str(), wide_file.c_str(),
                                                        params.empty() ? nullptr : wide_params.c_str(), nullptr,
                                                        SW_SHOWNORMAL));
  // Values above 32 mean success.
  return result > 32;
}

}  // namespace vexlo::platform
