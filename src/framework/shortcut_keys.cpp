#include "framework/shortcut_keys.hpp"

#include <map>

namespace vexlo::fw {
namespace {

const std::map<std::uint16_t, std::string>& named_keys() {
  static const std::map<std::uint16_t, std::string> named = {
      {0x08, "Backspace"}, {0x09, "Tab"},       {0x0D, "Enter"},       {0x1B, "Escape"},     {0x20, "Space"},
      {0x21, "PageUp"},    {0x22, "PageDown"},  {0x23, "End"},         {0x24, "Home"},       {0x25, "ArrowLeft"},
      {0x26, "ArrowUp"},   {0x27, "ArrowRight"}, {0x28, "ArrowDown"},  {0x2D, "Insert"},     {0x2E, "Delete"},
      {0xBA, "Semicolon"}, {0xBB, "Equal"},     {0xBC, "Comma"},       {0xBD, "Minus"},      {0xBE, "Period"},
      {0xBF, "Slash"},     {0xC0, "Backquote"}, {0xDB, "BracketLeft"}, {0xDC, "Backslash"}, {0xDD, "BracketRight"},
      {0xDE, "Quote"}};
  return named;
}

// "<prefix><number>" with the number in [low, high].
std::optional<int> numbered(const std::string& code, const std::string& prefix, int low, int high) {
  if (!code.starts_with(prefix) || code.size() == prefix.size() || code.size() > prefix.size() + 2) return std::nullopt;
  int n = 0;
  for (std::size_t i = prefix.size(); i < code.size(); ++i) {
    if (code[i] < '0' || code[i] > '9') return std::nullopt;
    n = n * 10 + (code[i] - '0');
  }
  if (code.size() == prefix.size() + 2 && code[prefix.size()] == '0') return std::nullopt;
  if (n < low || n > high) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::string> shortcut_code_for_vk(std::uint16_t vk) {
  if (vk >= 'A' && vk <= 'Z') return "Key" + std::string(1, static_cast<char>(vk));
  if (vk >= '0' && vk <= '9') return "Digit" + std::string(1, static_cast<char>(vk));
  if (vk >= 0x60 && vk <= 0x69) return "Numpad" + std::to_string(vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return "F" + std::to_string(vk - 0x70 + 1);
  if (auto it = named_keys().find(vk); it != named_keys().end()) return it->second;
  return std::nullopt;
}

std::optional<std::uint16_t> vk_for_shortcut_code(const std::string& code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<std::uint16_t>(code[3]);
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return static_cast<std::uint16_t>(code[5]);
  if (auto n = numbered(code, "Numpad", 0, 9)) return static_cast<std::uint16_t>(0x60 + *n);
  if (auto n = numbered(code, "F", 1, 24)) return static_cast<std::uint16_t>(0x70 + *n - 1);
  for (auto& [vk, name] : named_keys())
    if (name == code) return vk;
  return std::nullopt;
}

}  // namespace vexlo::fw
