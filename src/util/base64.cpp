#include "util/base64.hpp"

#include <sodium.h>

namespace vexlo {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

void base64_append(std::string& out, std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer, which libsodium must never see.
  if (bytes.empty()) return;
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  const std::size_t at = out.size();
  out.resize(at + sodium_base64_encoded_len(bytes.size(), variant));
  sodium_bin2base64(out.data() + at, out.size() - at, bytes.data(), bytes.size(), variant);
  out.pop_back();  // the terminating NUL that libsodium counts in
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::vector<std::uint8_t>{};  // no buffer to hand to libsodium
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  std::size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace vexlo
