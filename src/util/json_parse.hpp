#pragma once
// The one way JSON text from outside the program is read: pages and their IPC calls, other
// processes, the files the program reads. A value nested deeper than kJsonMaxDepth is refused before
// any tree is built: copying, writing and comparing a tree recurse once per level, and a few hundred
// kilobytes of brackets would overflow a thread's stack (Windows threads have small ones).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexlo {

inline constexpr std::size_t kJsonMaxDepth = 128;

enum class JsonRefusal { NotJson, TooDeep };

struct JsonError {
  JsonRefusal refusal;
  std::string message;  // the parser's message with line and column, or the depth limit's
};

// True when no array or object in `text` lies deeper than `max_depth` levels. Exact for JSON text;
// for other text it may answer either way, which the parse then refuses.
bool json_depth_within(std::string_view text, std::size_t max_depth = kJsonMaxDepth);

// Parses `text`; `callback` as nlohmann's parser callback. Never throws a parse error.
std::expected<nlohmann::json, JsonError> read_json(std::string_view text,
                                                   const nlohmann::json::parser_callback_t& callback = nullptr);

// The same, with a refusal given as a discarded value (is_discarded()).
nlohmann::json parse_json(std::string_view text, const nlohmann::json::parser_callback_t& callback = nullptr);

}  // namespace vexlo
