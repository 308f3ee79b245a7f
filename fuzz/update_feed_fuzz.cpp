// What the update source sends: latest.yml, the signature field inside it, and the URLs built from it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "updater/manifest.hpp"
#include "updater/version.hpp"
#include "util/url.hpp"
#include "support/fuzz_env.hpp"

// The same input is tried as a whole manifest, as a bare signature field and as a base URL, so
// bytes that fail as a manifest still reach the other two.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vexlo::fuzz::check;
  std::string_view body = vexlo::fuzz::as_text(data, size);
  if (auto info = vexlo::parse_latest_yml(body)) {
    check(vexlo::is_valid_semver(info->version), "an invalid version accepted");
    check(!info->path.empty() && !info->sha512.empty(), "a manifest without package or digest accepted");
    (void)vexlo::decode_signature_field(info->signature);
    (void)vexlo::is_legacy_package(info->path);
    // With a fixed, well-formed base, only the manifest's path varies in the joined URL.
    if (auto base = vexlo::normalize_update_url("https://updates.example.com/vexlo")) {
      (void)vexlo::is_allowed_update_url(vexlo::join_update_url(*base, info->path));
    }
  }
  (void)vexlo::decode_signature_field(body);
  if (auto base = vexlo::normalize_update_url(body)) {
    auto parsed = vexlo::parse_url(*base);
    // The path is a list of segments, and a final slash shows as an empty last one: /vexlo/ is
    // "vexlo" and "".
    check(parsed && !parsed->path.empty() && parsed->path.back().empty(), "a base URL whose path lacks its final slash");
    (void)vexlo::join_update_url(*base, "latest.yml");
  }
  return 0;
}
