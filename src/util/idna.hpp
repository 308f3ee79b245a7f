#pragma once
// IDNA for the hosts of links: the one place a domain name becomes its ASCII form, with ICU on every
// platform so that link texts and search keys are the same on Linux and Windows.
#include <optional>
#include <string>
#include <string_view>

namespace vexlo {

// The URL Standard's domain to ASCII: UTS #46 ToASCII, nontransitional, with CheckBidi and CheckJoiners,
// without STD3 rules, CheckHyphens or DNS length limits. Labels end at "." and at the full stops that
// map to it (U+3002, U+FF0E, U+FF61). Absent when a label is invalid or the result is empty.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace vexlo
