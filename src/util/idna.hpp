#pragma once
// IDNA for the hosts of links: the one place a domain name becomes its ASCII form, with libidn2 on every
// platform so that link texts and search keys are the same on Linux and Windows.
#include <optional>
#include <string>
#include <string_view>

namespace vexlo {

// UTS #46 ToASCII (nontransitional) label by label. An all-ASCII label other than an "xn--" one is only
// lower-cased, so hyphens in any place, underscores and long labels stay as the URL Standard keeps them;
// other labels must be valid IDNA2008 labels. Labels end at "." and at the full stops U+3002, U+FF0E and
// U+FF61. Absent when a label is invalid or the result is empty.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace vexlo
