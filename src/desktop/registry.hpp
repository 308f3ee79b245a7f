#pragma once
// REG_SZ text values of the registry, read into a 1,024-byte buffer as the program always has.
#include <optional>
#include <string>

#include "platform/registry.hpp"

namespace vexlo {

using platform::Hive;

inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kLayersKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
inline constexpr const char* kVexloKey = "Software\\Vexlo\\Vexlo";

// Absent when the value is missing, not REG_SZ, or longer than 511 UTF-16 units. An empty value is present.
std::optional<std::string> reg_read_string(Hive hive, const std::string& key, const std::string& name);
// Writes the text (creating missing keys) or, without data, deletes the value (a missing one counts as deleted).
bool reg_write_string(Hive hive, const std::string& key, const std::string& name, const std::optional<std::string>& data);

}  // namespace vexlo
