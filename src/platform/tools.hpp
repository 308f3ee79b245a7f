#pragma once
// Child processes started without a console (CREATE_NO_WINDOW) and waited for: system tools and the
// earlier editions' uninstallers.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vexlo::platform {

struct ToolRun {
  int exit_code = 0;
  std::string output;  // standard output bytes, as the tool wrote them
};

// Starts `exe` with each element of `args` as one argument, waits until it ends. Fails when it
// cannot be started.
std::expected<ToolRun, std::string> run_hidden_and_wait(const std::filesystem::path& exe,
                                                        const std::vector<std::string>& args);

// Task Scheduler (ITaskService::RegisterTask in the root folder): creates or replaces the task `name`
// from its XML definition (Task Scheduler schema 1.2), to run as `user_sid` with an interactive token.
// The definition goes to the service as text, never through a file another process could swap. The
// error is the system's message (a run level above the caller's is refused).
std::expected<void, std::string> register_scheduled_task(const std::string& name, const std::string& xml,
                                                         const std::string& user_sid);

}  // namespace vexlo::platform
