#pragma once
// Download of the installer named by the manifest, with size limit, digest and signature checks.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace vexlo {

inline constexpr std::uint64_t kPackageMaxBytes = 268'435'456;

// Blocking; every outcome is an event. The caller holds g_update_download_running for the call.
void download_update_package(const fw::AppHandle& app, const std::string& base_url, const std::string& path,
                             const std::string& sha512, const std::string& signature, bool automatic);

// The downloaded digest matches the manifest's: hex in any letter case, or padded base64 exactly.
bool sha512_matches(std::string_view expected, const unsigned char (&digest)[64]);
// Content-Length as "+"? digits; 0 for anything else (absent, malformed, overflow).
std::uint64_t parse_content_length(std::string_view value);

}  // namespace vexlo
