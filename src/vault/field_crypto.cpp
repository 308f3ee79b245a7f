/*
 * Protects and unprotects single texts with the Windows data protection calls and turns their
 * failures into messages for the user. Empty text and empty BLOB stand for each other in both
 * directions, so neither reaches the system.
 */
#include "vault/field_crypto.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "platform/dpapi.hpp"
#include "util/text_case.hpp"

namespace vexlo {

namespace {

std::string system_message(std::uint32_t error) {
  const std::uint32_t hresult = platform::hresult_from_win32(error);
  std::string text = platform::format_system_message(hresult);
  // Only trailing white space goes; the system's own wording stays as it is.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '\t'))
    text.pop_back();
  // With no system wording the code itself is shown: error 5 gives "0x80070005".
  if (text.empty()) text = fmt::format("0x{:08X}", hresult);
  return text;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> dpapi_encrypt_text(const std::string& text) {
  if (text.empty()) return std::vector<std::uint8_t>();
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // With UI forbidden the call fails where it would otherwise have to prompt.
  auto blob = platform::crypt_protect_data(bytes, platform::kCryptProtectUiForbidden);
  if (!blob) return std::unexpected("无法加密密码数据: " + system_message(blob.error()));
  if (!*blob || (*blob)->empty()) return std::unexpected(std::string("无法加密密码数据: 系统返回空结果"));
  return std::move(**blob);
}

std::expected<std::string, std::string> dpapi_decrypt_text(std::span<const std::uint8_t> blob) {
  if (blob.empty()) return std::string();
  auto plain = platform::crypt_unprotect_data(blob, platform::kCryptProtectUiForbidden);
  if (!plain) return std::unexpected(std::string("无法解密密码数据：当前 Windows 用户无权访问"));
  if (!*plain) return std::unexpected(std::string("无法解密密码数据：系统返回空结果"));
  std::string text((*plain)->begin(), (*plain)->end());
  // The text now has its own copy, so the system's clear output is zeroed before its buffer is
  // released.
  sodium_memzero((*plain)->data(), (*plain)->size());
  if (!is_valid_utf8(text)) {
    // Bytes that are not UTF-8 may still be part of a secret; they are zeroed before the error
    // replaces them.
    sodium_memzero(text.data(), text.size());
    return std::unexpected(std::string("无法解密密码数据：数据已损坏"));
  }
  return text;
}

}  // namespace vexlo
