/*
 * Converts between UTF-8 text and the UTF-16 little-endian bytes of registry strings. Both
 * directions agree on one terminating NUL: writing appends it and reading drops it.
 */
#include "desktop/registry.hpp"

#include "util/utf16.hpp"

namespace vexlo {

namespace {
constexpr std::size_t kReadBufferBytes = 1024;
}

std::optional<std::string> reg_read_string(Hive hive, const std::string& key, const std::string& name) {
  auto bytes = platform::reg_get_sz(hive, key, name, kReadBufferBytes);
  // No bytes at all counts as absent, whereas a lone terminator of two bytes gives an empty
  // string.
  if (!bytes || bytes->empty()) return std::nullopt;
  std::u16string units;
  // Bytes 41 00 00 00 become "A" and a NUL. An odd last byte is ignored, as the loop needs a full
  // pair.
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
    units.push_back(static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8)));
  if (!units.empty()) units.pop_back();  // the terminating NUL
  return utf16_to_utf8(units);
}

bool reg_write_string(Hive hive, const std::string& key, const std::string& name, const std::optional<std::string>& data) {
  if (!data) {
    auto rc = platform::reg_delete_value(hive, key, name);
    // A value that was already missing is the state asked for, so it counts as success.
    return rc == platform::kErrorSuccess || rc == platform::kErrorFileNotFound;
  }
  std::u16string units = utf8_to_utf16(*data);
  units.push_back(u'\0');
  std::vector<std::uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return platform::reg_set_value(hive, key, name, platform::RegType::Sz, bytes) == platform::kErrorSuccess;
}

}  // namespace vexlo
