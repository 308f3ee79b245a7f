#include "util/sha256.hpp"

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#else
#include <openssl/evp.h>
#endif
#include <sodium.h>

namespace vexlo {

namespace {

using Digest = unsigned char[crypto_hash_sha256_BYTES];

// The system's cryptography (CNG on Windows, OpenSSL's libcrypto elsewhere) uses the processor's SHA
// instructions where it has them: a picture's megabytes are hashed several times faster than by the
// portable code. False when it fails, and the portable code answers instead.
#ifdef _WIN32
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? handle : nullptr;
  }();
  return provider;
}

bool system_sha256(std::string_view text, Digest& digest) {
  BCRYPT_ALG_HANDLE provider = sha256_provider();
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!provider || !BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) return false;
  bool ok = true;
  for (std::string_view rest = text; ok && !rest.empty();) {
    const auto size = static_cast<ULONG>(std::min<std::size_t>(rest.size(), 1u << 30));
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), size, 0));
    rest.remove_prefix(size);
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
  BCryptDestroyHash(hash);
  return ok;
}
#else
bool system_sha256(std::string_view text, Digest& digest) {
  unsigned int size = 0;
  return EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) == 1 && size == sizeof digest;
}
#endif

}  // namespace

std::string sha256_hex(std::string_view text) {
  Digest digest;
  if (!system_sha256(text, digest))
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * sizeof digest, '\0');
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace vexlo
