#pragma once
// URL parsing and serialisation after the WHATWG URL Standard's basic parser, for absolute URLs (no base
// URL). Hosts of special schemes go through IDNA (UTS #46, util/idna.hpp), IPv4 forms (decimal, octal, hex,
// short) and IPv6 compression; paths lose "." and ".." segments; every component is percent-encoded with
// its own set. What it leaves out: state overrides (setters), relative references and blob origins.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

struct ParsedUrl {
  std::string scheme;  // lower-case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised ("example.com", "127.0.0.1", "[::1]", "" for file)
  std::optional<std::uint16_t> port;  // absent when none or the scheme's default
  bool opaque_path = false;           // "mailto:x": the path is one text, not segments
  std::vector<std::string> path;      // segments (opaque: exactly one)
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  // The serialisation ("href").
  std::string href() const;
};

// Absent when the input is not a valid absolute URL.
std::optional<ParsedUrl> parse_url(std::string_view input);

}  // namespace vexlo
