#pragma once
// The update source: base address, manifest and package URLs, the latest.yml line reader, the
// manifest's signature field and the packages of earlier editions that are never installed.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vexlo {

inline constexpr std::size_t kManifestMaxBytes = 262'144;

struct UpdateInfo {
  std::string version;
  std::optional<std::string> release_date;
  std::optional<std::string> release_notes;
  std::string path;
  std::string sha512;
  std::string signature;
};

// The `updateUrl` setting as a base URL ending in "/", or the message for the user.
std::expected<std::string, std::string> normalize_update_url(std::string_view setting);
// `reference` resolved against `base`; a same-origin result without its own query takes the base's.
std::string join_update_url(std::string_view base, std::string_view reference);
// Absent when the body is too long or lacks a valid version, a package reference or a digest.
std::optional<UpdateInfo> parse_latest_yml(std::string_view body);
// The minisign signature file that the base64 signature field carries.
std::expected<std::string, std::string> decode_signature_field(std::string_view field);
// A package of the earlier editions or a portable build.
bool is_legacy_package(std::string_view path);

// Whether a URL may be fetched: https, or plain http to a loopback host while the test-only
// switch below is on.
bool is_allowed_update_url(std::string_view url);
// Test-only: lets local test servers without TLS (127.0.0.1, ::1, localhost) stand in for the update
// source. Never set by the program itself.
void allow_loopback_http_for_tests(bool allow);
bool loopback_http_allowed_for_tests();

}  // namespace vexlo
