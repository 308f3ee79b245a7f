#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vexlo::platform {

// Win32 error codes the program tells apart.
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;

std::uint32_t current_process_id();
// Gives the heap's free pages back to the system (after a large answer was made and freed).
void release_free_heap();
std::filesystem::path current_exe_path();
// The process's command-line arguments, the program path first.
std::vector<std::string> command_line_args();

// A process opened for waiting (OpenProcess with SYNCHRONIZE).
struct ProcessHandle {
  std::uint32_t pid = 0;
#ifdef _WIN32
  void* handle = nullptr;  // the process HANDLE
#else
  int fd = -1;  // pidfd on the simulated machine
#endif
};

enum class WaitResult { Object0, Timeout, Failed, Abandoned };

// Fails with the Win32 error: kErrorInvalidParameter for a process id that does not exist.
std::expected<ProcessHandle, std::uint32_t> open_process_for_wait(std::uint32_t pid);
WaitResult wait_for_process(const ProcessHandle& handle, std::uint32_t timeout_ms);
bool close_process_handle(ProcessHandle& handle);

// Starts a detached process (CreateProcess); `args` excludes the program itself. Gives the new pid.
std::expected<std::uint32_t, std::string> start_process(const std::filesystem::path& exe,
                                                        const std::vector<std::string>& args);

// Starts a detached process without a console window (CREATE_NO_WINDOW) whose command line is the
// program's path in double quotes, a blank and `raw_args` exactly as given: nothing is quoted or escaped,
// for programs that read their command line themselves. Gives the new pid.
std::expected<std::uint32_t, std::string> start_process_raw(const std::filesystem::path& exe, const std::string& raw_args);

// ShellExecute with a verb ("open", "runas", …); false when the shell refused.
bool shell_execute(const std::string& verb, const std::string& file, const std::string& params);

}  // namespace vexlo::platform
