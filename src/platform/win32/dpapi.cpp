// Data protection through CryptProtectData / CryptUnprotectData for the current user.
#include "platform/dpapi.hpp"

#include <windows.h>
#include <dpapi.h>

#include "platform/win32/wide.hpp"

namespace vexlo::platform {
namespace {

// The output blob of a successful call, its buffer freed (and wiped: it may hold a secret).
DataBlob take(DATA_BLOB& out) {
  if (!out.pbData) return std::nullopt;
  std::vector<std::uint8_t> bytes(out.pbData, out.pbData + out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

DATA_BLOB in_blob(std::span<const std::uint8_t> data) {
  return DATA_BLOB{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
}

}  // namespace

std::expected<DataBlob, std::uint32_t> crypt_protect_data(std::span<const std::uint8_t> data, std::uint32_t flags) {
  DATA_BLOB in = in_blob(data);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, flags, &out))
    return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
  return take(out);
}

std::expected<DataBlob, std::uint32_t> crypt_unprotect_data(std::span<const std::uint8_t> blob, std::uint32_t flags) {
  DATA_BLOB in = in_blob(blob);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, flags, &out))
    return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
  return take(out);
}

namespace {

std::string system_text(DWORD code) {
  wchar_t* text = nullptr;
  DWORD units = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (units == 0 || !text) return {};
  std::string out = win32::from_wide(std::wstring_view(text, units));
  LocalFree(text);
  return out;
}

}  // namespace

std::string format_system_message(std::uint32_t code) {
  std::string text = system_text(code);
  // An HRESULT that wraps a Win32 error has that error's text; not every system's message table
  // carries the wrapped form.
  if (text.empty() && (code & 0xFFFF0000u) == 0x80070000u) text = system_text(code & 0xFFFF);
  return text;
}

}  // namespace vexlo::platform
