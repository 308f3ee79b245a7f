// The registry through the Win32 calls. Keys are opened relative to the hive for each call and closed
// again; names cross as UTF-16.
#include "platform/registry.hpp"

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace vexlo::platform {
namespace {

using win32::from_wide;
using win32::to_wide;

HKEY root(Hive hive) { return hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// A key opened for one call, closed when it goes.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  std::uint32_t open(Hive hive, const std::string& path, REGSAM access) {
    return static_cast<std::uint32_t>(RegOpenKeyExW(root(hive), to_wide(path).c_str(), 0, access, &key_));
  }
  std::uint32_t create(Hive hive, const std::string& path, REGSAM access) {
    return static_cast<std::uint32_t>(RegCreateKeyExW(root(hive), to_wide(path).c_str(), 0, nullptr,
                                                      REG_OPTION_NON_VOLATILE, access, nullptr, &key_, nullptr));
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// RegEnumKeyExW / RegEnumValueW share the shape: index, a name buffer and its size in units.
template <typename Enumerate>
std::expected<std::string, std::uint32_t> enumerate(Hive hive, const std::string& key, std::size_t buffer_units,
                                                    Enumerate&& call) {
  OpenKey k;
  if (auto rc = k.open(hive, key, KEY_READ); rc != kErrorSuccess) return std::unexpected(rc);
  // One unit more than the caller's buffer, never offered, so a zero-sized buffer is still a real one.
  std::wstring name(buffer_units + 1, L'\0');
  DWORD units = static_cast<DWORD>(buffer_units);
  auto rc = static_cast<std::uint32_t>(call(k.get(), name.data(), &units));
  if (rc != kErrorSuccess) return std::unexpected(rc);
  name.resize(units);
  return from_wide(name);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::uint32_t> reg_get_sz(Hive hive, const std::string& key,
                                                                   const std::string& name,
                                                                   std::size_t buffer_bytes) {
  std::vector<std::uint8_t> data(buffer_bytes + 2);
  DWORD size = static_cast<DWORD>(buffer_bytes);
  auto rc = static_cast<std::uint32_t>(RegGetValueW(root(hive), to_wide(key).c_str(), to_wide(name).c_str(),
                                                    RRF_RT_REG_SZ, nullptr, data.data(), &size));
  if (rc != kErrorSuccess) return std::unexpected(rc);
  data.resize(size);
  return data;
}

std::expected<std::uint32_t, std::uint32_t> reg_get_dword(Hive hive, const std::string& key, const std::string& name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  auto rc = static_cast<std::uint32_t>(RegGetValueW(root(hive), to_wide(key).c_str(), to_wide(name).c_str(),
                                                    RRF_RT_REG_DWORD, nullptr, &value, &size));
  if (rc != kErrorSuccess) return std::unexpected(rc);
  return value;
}

std::uint32_t reg_set_value(Hive hive, const std::string& key, const std::string& name, RegType type,
                            const std::vector<std::uint8_t>& data) {
  OpenKey k;
  if (auto rc = k.create(hive, key, KEY_SET_VALUE); rc != kErrorSuccess) return rc;
  return static_cast<std::uint32_t>(RegSetValueExW(k.get(), to_wide(name).c_str(), 0, static_cast<DWORD>(type),
                                                   data.empty() ? nullptr : data.data(),
                                                   static_cast<DWORD>(data.size())));
}

std::uint32_t reg_delete_value(Hive hive, const std::string& key, const std::string& name) {
  OpenKey k;
  if (auto rc = k.open(hive, key, KEY_SET_VALUE); rc != kErrorSuccess) return rc;
  return static_cast<std::uint32_t>(RegDeleteValueW(k.get(), to_wide(name).c_str()));
}

std::uint32_t reg_open_for_read(Hive hive, const std::string& key) {
  OpenKey k;
  return k.open(hive, key, KEY_READ);
}

std::expected<std::string, std::uint32_t> reg_enum_key(Hive hive, const std::string& key, std::uint32_t index,
                                                       std::size_t buffer_units) {
  return enumerate(hive, key, buffer_units, [&](HKEY k, wchar_t* name, DWORD* units) {
    return RegEnumKeyExW(k, index, name, units, nullptr, nullptr, nullptr, nullptr);
  });
}

std::expected<std::string, std::uint32_t> reg_enum_value(Hive hive, const std::string& key, std::uint32_t index,
                                                         std::size_t buffer_units) {
  return enumerate(hive, key, buffer_units, [&](HKEY k, wchar_t* name, DWORD* units) {
    return RegEnumValueW(k, index, name, units, nullptr, nullptr, nullptr, nullptr);
  });
}

std::uint32_t reg_delete_tree(Hive hive, const std::string& key) {
  // The tree is emptied through the key's own handle (so RegDeleteTreeW never deletes the key itself,
  // which some implementations do when given a subkey name), then the key goes.
  {
    OpenKey k;
    if (auto rc = k.open(hive, key, KEY_READ | KEY_SET_VALUE | DELETE); rc != kErrorSuccess) return rc;
    if (auto rc = static_cast<std::uint32_t>(RegDeleteTreeW(k.get(), nullptr)); rc != kErrorSuccess) return rc;
  }
  return static_cast<std::uint32_t>(RegDeleteKeyExW(root(hive), to_wide(key).c_str(), 0, 0));
}

}  // namespace vexlo::platform
