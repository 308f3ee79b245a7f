#include "util/idna.hpp"

#include <idn2.h>

#include <array>

#include "util/text.hpp"

namespace vexlo {

namespace {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// The length of the label separator at `at`, or 0.
std::size_t separator_at(std::string_view domain, std::size_t at) {
  if (domain[at] == '.') return 1;
  static constexpr std::array<std::string_view, 3> kFullStops = {"\u3002", "\uFF0E", "\uFF61"};
  for (auto stop : kFullStops)
    if (domain.substr(at, stop.size()) == stop) return stop.size();
  return 0;
}

std::optional<std::string> label_to_ascii(std::string_view label) {
  if (is_ascii(label)) {
    std::string lower = ascii_lower(label);
    if (!lower.starts_with("xn--")) return lower;
  }
  char* converted = nullptr;
  int result = idn2_to_ascii_8z(std::string(label).c_str(), &converted, IDN2_NONTRANSITIONAL);
  std::optional<std::string> out;
  if (result == IDN2_OK && converted != nullptr) out = converted;
  idn2_free(converted);
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = 0;; ) {
    std::size_t separator = at < domain.size() ? separator_at(domain, at) : 0;
    if (at < domain.size() && separator == 0) {
      ++at;
      continue;
    }
    std::string_view label = domain.substr(start, at - start);
    if (!label.empty()) {
      auto ascii = label_to_ascii(label);
      if (!ascii) return std::nullopt;
      out += *ascii;
    }
    if (at >= domain.size()) break;
    out += '.';
    at += separator;
    start = at;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace vexlo
