#pragma once
// Strict Semantic Versioning 2.0.0 and the comparison with the program's own version.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::string build;             // build metadata, empty when none
};

// Absent unless the whole text is a valid semantic version (no "v", no spaces, no leading zeros).
std::optional<SemVer> parse_semver(std::string_view text);
bool is_valid_semver(std::string_view text);
// Precedence, then build metadata as the last tie-break (none sorts first): -1, 0 or 1.
int compare_semver(const SemVer& a, const SemVer& b);
// The sign of `version` minus the program's own version; byte order when `version` is not valid.
int compare_with_current_version(std::string_view version);

}  // namespace vexlo
