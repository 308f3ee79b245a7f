#include "desktop/process_paths.hpp"

#include <unicode/unistr.h>

#include "platform/env.hpp"
#include "platform/process.hpp"

namespace vexlo {

std::optional<std::string> current_exe_path() {
  if (auto portable = platform::get_env("PORTABLE_EXECUTABLE_FILE")) {
    std::error_code ec;
    if (!portable->empty() && std::filesystem::exists(*portable, ec)) return *portable;
  }
  std::filesystem::path running = platform::current_exe_path();
  if (running.empty()) return std::nullopt;
  std::string text;
  icu::UnicodeString::fromUTF8(running.native()).toUTF8String(text);
  return text;
}

std::filesystem::path system32_path(std::string_view file_name) {
  std::optional<std::string> windows = platform::get_env("SystemRoot");
  if (!windows) windows = platform::get_env("WINDIR");
  if (!windows) windows = "C:\\Windows";
  return std::filesystem::path(*windows) / "System32" / file_name;
}

bool detect_portable_mode() {
  return platform::get_env("VEXLO_PORTABLE_DIR").has_value() ||
         platform::get_env("PORTABLE_EXECUTABLE_DIR").has_value();
}

}  // namespace vexlo
