#include "platform/env.hpp"

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace vexlo::platform {

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wide_name = win32::to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD units = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (units == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    // Too small: the answer is the size needed, terminating NUL included.
    if (units >= value.size()) {
      value.resize(units);
      continue;
    }
    value.resize(units);
    return win32::from_wide(value);
  }
}

std::filesystem::path long_path_name(const std::filesystem::path& path) {
  const std::wstring text = path.wstring();
  DWORD units = GetLongPathNameW(text.c_str(), nullptr, 0);
  if (units == 0) {
    // Missing: resolve the folder above and keep the missing name as written.
    const auto parent = path.parent_path();
    if (parent.empty() || parent == path || !path.has_filename()) return path;
    return long_path_name(parent) / path.filename();
  }
  std::wstring out(units, L'\0');
  units = GetLongPathNameW(text.c_str(), out.data(), units);
  if (units == 0 || units >= out.size()) return path;
  out.resize(units);
  return std::filesystem::path(out);
}

std::filesystem::path machine_root() {
  auto drive = get_env("SystemDrive");
  return std::filesystem::path(win32::to_wide((drive && !drive->empty() ? *drive : std::string("C:")) + "\\"));
}

}  // namespace vexlo::platform
