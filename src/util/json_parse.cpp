#include "util/json_parse.hpp"

#include <cstring>

#include <fmt/format.h>

namespace vexlo {

bool json_depth_within(std::string_view text, std::size_t max_depth) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::size_t depth = 0;
  for (const char* p = begin; p < end; ++p) {
    switch (*p) {
      case '"': {
        // Skip the string: its end is the next quote not escaped by an odd run of backslashes.
        const char* start = p + 1;
        const char* q = start;
        while (true) {
          q = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
          if (q == nullptr) return true;  // unterminated: the parse refuses it
          std::size_t backslashes = 0;
          for (const char* b = q; b > start && b[-1] == '\\'; --b) ++backslashes;
          if (backslashes % 2 == 0) break;
          ++q;
        }
        p = q;
        break;
      }
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

std::expected<nlohmann::json, JsonError> read_json(std::string_view text,
                                                   const nlohmann::json::parser_callback_t& callback) {
  if (!json_depth_within(text))
    return std::unexpected(JsonError{JsonRefusal::TooDeep, fmt::format("nesting deeper than {} levels", kJsonMaxDepth)});
  try {
    // With exceptions on, a refusal keeps the parser's message (the failure path only).
    return nlohmann::json::parse(text.begin(), text.end(), callback, true);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(JsonError{JsonRefusal::NotJson, e.what()});
  }
}

nlohmann::json parse_json(std::string_view text, const nlohmann::json::parser_callback_t& callback) {
  auto parsed = read_json(text, callback);
  return parsed ? std::move(*parsed) : nlohmann::json(nlohmann::json::value_t::discarded);
}

}  // namespace vexlo
