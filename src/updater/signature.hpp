#pragma once
// The release signature check of a downloaded installer (minisign, prehashed Ed25519).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexlo {

// The release public key, standard base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key. Supplied
// with the build (CMake cache variable VEXLO_UPDATE_PUBLIC_KEY, set together with VEXLO_UPDATE_URL;
// empty when the build has no update source, and then no package verifies).
std::string update_public_key();
// Test-only: trust another public key (empty: back to the built-in one).
void set_update_public_key_for_tests(std::string key);

// Success, or the message for the user; the steps run in a fixed order and the first failure wins.
std::expected<void, std::string> verify_update_signature(const std::filesystem::path& file,
                                                         std::string_view signature_field,
                                                         std::string_view expected_version);

}  // namespace vexlo
