#pragma once
// What every answer of a URI scheme carries, whatever its handler set. The bridge serves scheme answers
// under the pages' own address, so a file opened as a page (an SVG or HTML file among the previews)
// must run nothing and reach nothing of the program: no script, a sandboxed origin, a type that is
// never sniffed, and no invitation to other origins to read it.
#include <array>
#include <string_view>
#include <utility>

namespace vexlo::fw {

inline constexpr std::string_view kSchemeContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; sandbox";

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kSchemePolicyHeaders{{
    {"Content-Security-Policy", kSchemeContentSecurityPolicy},
    {"X-Content-Type-Options", "nosniff"},
}};

// A header (lower-case name) that a handler's answer loses: the policy above replaces it, or it would
// open the answer to other origins.
inline bool scheme_header_withheld(std::string_view lower_name) {
  return lower_name == "content-security-policy" || lower_name == "content-security-policy-report-only" ||
         lower_name == "x-content-type-options" || lower_name.starts_with("access-control-");
}

}  // namespace vexlo::fw
