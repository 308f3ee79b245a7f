/*
 * Derives the program's own path, the paths of system tools and the portable flag from environment
 * variables, reading them again on each call.
 */
#include "desktop/process_paths.hpp"

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "util/path_text.hpp"

namespace vexlo {

std::optional<std::string> current_exe_path() {
  if (auto portable = platform::get_env("PORTABLE_EXECUTABLE_FILE")) {
    // With an error code the check does not throw; if it fails, the path counts as missing and the
    // running executable is used.
    std::error_code ec;
    if (!portable->empty() && std::filesystem::exists(path_from_utf8(*portable), ec)) return *portable;
  }
  std::filesystem::path running = platform::current_exe_path();
  if (running.empty()) return std::nullopt;
  return path_to_valid_utf8(running);
}

std::filesystem::path system32_path(std::string_view file_name) {
  std::optional<std::string> windows = platform::get_env("SystemRoot");
  if (!windows) windows = platform::get_env("WINDIR");
  if (!windows) windows = "C:\\Windows";
  // The name must be relative, since joining an absolute path would discard the folder before it.
  return path_from_utf8(*windows) / "System32" / path_from_utf8(file_name);
}

bool detect_portable_mode() {
  return platform::get_env("VEXLO_PORTABLE_DIR").has_value() ||
         platform::get_env("PORTABLE_EXECUTABLE_DIR").has_value();
}

}  // namespace vexlo
