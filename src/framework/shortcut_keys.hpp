#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vexlo::fw {

// The shortcut key code of a virtual key ("KeyV", "Digit1", "F5", "Space" …), none for the rest.
std::optional<std::string> shortcut_code_for_vk(std::uint16_t vk);
// The virtual key of a shortcut key code; the inverse of the above.
std::optional<std::uint16_t> vk_for_shortcut_code(const std::string& code);

}  // namespace vexlo::fw
