#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vexlo::platform {

// An environment variable of the (Windows) process. On the simulated machine, Windows folders such as
// LOCALAPPDATA, APPDATA, TEMP, SystemRoot, USERPROFILE come from the real environment when set, else from
// the machine root.
std::optional<std::string> get_env(const std::string& name);

// The folder that holds the machine's Users, Windows and Program Files folders. Simulated: VEXLO_SIM_ROOT,
// else $XDG_DATA_HOME/vexlo-sim (XDG_DATA_HOME defaults to ~/.local/share). On Windows: the root of the
// system drive (%SystemDrive%\, "C:\" when that is unset).
std::filesystem::path machine_root();

// GetLongPathNameW: the path with every short (8.3) name such as "PROGRA~1" spelled out in full, so that
// two spellings of one folder compare equal. The part of the path that does not exist (yet) is kept as
// given; a path that cannot be resolved at all comes back unchanged.
std::filesystem::path long_path_name(const std::filesystem::path& path);

}  // namespace vexlo::platform
