/*
 * Converts between UTF-8 text and native paths, through UTF-16 on Windows and by copying the bytes
 * elsewhere.
 */
#include "util/path_text.hpp"

#include "util/utf16.hpp"

namespace vexlo {

std::filesystem::path path_from_utf8(std::string_view utf8) {
#ifdef _WIN32
  std::u16string units = utf8_to_utf16(utf8);
  return std::filesystem::path(std::wstring(units.begin(), units.end()));
#else
  return std::filesystem::path(std::string(utf8));
#endif
}

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& native = path.native();
  return utf16_to_utf8(std::u16string(native.begin(), native.end()));
#else
  return path.native();
#endif
}

std::string path_to_valid_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  return path_to_utf8(path);
#else
  // The round trip does the replacing: valid names come back unchanged, while invalid bytes have
  // no UTF-16 form to survive in.
  return utf16_to_utf8(utf8_to_utf16(path.native()));
#endif
}

}  // namespace vexlo
