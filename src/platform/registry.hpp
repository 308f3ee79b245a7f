#pragma once
// Registry primitives with Win32 semantics: value types, caller-sized buffers, key creation, tree deletion.
// Key paths and value names are UTF-8 here (the layer converts to UTF-16); keys and value names match
// ignoring case, as on Windows. Results are Win32 error codes (0 = ERROR_SUCCESS).
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vexlo::platform {

enum class Hive { CurrentUser, LocalMachine };

inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kErrorUnsupportedType = 1630;

enum class RegType : std::uint32_t { Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4, MultiSz = 7, Qword = 11 };

// RegGetValueW restricted to REG_SZ into a buffer of `buffer_bytes`: the bytes written, terminating NUL
// unit included. A REG_EXPAND_SZ value comes back with its %variables% expanded, as REG_SZ. Another type
// gives kErrorUnsupportedType, a value too large for the buffer kErrorMoreData.
std::expected<std::vector<std::uint8_t>, std::uint32_t> reg_get_sz(Hive hive, const std::string& key,
                                                                   const std::string& name,
                                                                   std::size_t buffer_bytes);
// RegGetValueW restricted to REG_DWORD: the value; kErrorUnsupportedType for another type.
std::expected<std::uint32_t, std::uint32_t> reg_get_dword(Hive hive, const std::string& key, const std::string& name);
// RegCreateKeyExW (missing keys created) followed by RegSetValueExW with raw data bytes.
std::uint32_t reg_set_value(Hive hive, const std::string& key, const std::string& name, RegType type,
                            const std::vector<std::uint8_t>& data);
// RegOpenKeyExW(KEY_SET_VALUE) + RegDeleteValueW: kErrorFileNotFound when the key or value is missing.
std::uint32_t reg_delete_value(Hive hive, const std::string& key, const std::string& name);
// RegOpenKeyExW(KEY_READ) succeeds.
std::uint32_t reg_open_for_read(Hive hive, const std::string& key);
// RegEnumKeyExW / RegEnumValueW at `index` with a name buffer of `buffer_units` UTF-16 units (NUL
// included): the name, kErrorNoMoreItems past the end, kErrorMoreData when the name does not fit.
std::expected<std::string, std::uint32_t> reg_enum_key(Hive hive, const std::string& key, std::uint32_t index,
                                                       std::size_t buffer_units);
std::expected<std::string, std::uint32_t> reg_enum_value(Hive hive, const std::string& key, std::uint32_t index,
                                                         std::size_t buffer_units);
// RegDeleteTreeW followed by deleting the key itself: kErrorFileNotFound when it did not exist.
std::uint32_t reg_delete_tree(Hive hive, const std::string& key);

}  // namespace vexlo::platform
