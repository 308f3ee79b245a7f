/*
 * Finds a header by comparing lower-cased names in list order and trims a view of its value,
 * leaving the stored headers unchanged; an empty value looks the same as a missing header.
 */
#include "util/http.hpp"

#include "util/text.hpp"

namespace vexlo {

std::string http_header_value(const HttpHeaders& headers, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (ascii_lower(key) != wanted) continue;
    std::string_view v = value;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
      v.remove_suffix(1);
    return std::string(v);
  }
  return {};
}

}  // namespace vexlo
