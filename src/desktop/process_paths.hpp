#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexlo {

// The executable the program names when it starts or registers itself (restart, elevated relaunch,
// autostart, compatibility flag): PORTABLE_EXECUTABLE_FILE when that path exists, else the running
// executable. Absent when neither is known. Invalid characters become U+FFFD.
std::optional<std::string> current_exe_path();

// <SystemRoot or WINDIR or C:\Windows>\System32\<file name>: system tools are started by full path.
std::filesystem::path system32_path(std::string_view file_name);

// A portable build: VEXLO_PORTABLE_DIR or PORTABLE_EXECUTABLE_DIR is present (even empty). Not cached.
bool detect_portable_mode();

}  // namespace vexlo
