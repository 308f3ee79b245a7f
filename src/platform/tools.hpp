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

}  // namespace vexlo::platform
