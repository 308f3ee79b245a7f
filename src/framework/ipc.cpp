#include "framework/ipc.hpp"

#include <algorithm>
#include <set>

#include "util/json_parse.hpp"
#include "util/secret_json.hpp"
#include "util/wipe.hpp"

namespace vexlo::fw {

namespace {

// Reads the text with `read` (a JSON reader taking nlohmann's parser callback), noting repeated members.
template <class J, class Read>
ParsedPayload parse_payload(std::string_view text, Read read) {
  struct Level {
    bool object = false;
    std::set<std::string> keys;
    std::string last_key;
  };
  ParsedPayload out;
  std::vector<Level> levels;
  using Event = typename J::parse_event_t;
  auto note = [&](int, Event event, J& parsed) {
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        levels.push_back(Level{event == Event::object_start, {}, {}});
        break;
      case Event::object_end:
      case Event::array_end:
        if (!levels.empty()) levels.pop_back();
        break;
      case Event::key: {
        Level& level = levels.back();
        level.last_key = std::string_view(parsed.template get_ref<const typename J::string_t&>());
        const bool in_argument = levels.size() == 2 && levels[0].object && level.object;
        if (!level.keys.insert(level.last_key).second && in_argument) {
          RepeatedMember repeated{levels[0].last_key, level.last_key};
          if (std::find(out.repeated_members.begin(), out.repeated_members.end(), repeated) ==
              out.repeated_members.end())
            out.repeated_members.push_back(std::move(repeated));
        }
        break;
      }
      case Event::value:
        break;
    }
    return true;
  };
  auto parsed = read(text, note);
  if (!parsed) {
    if (parsed.error() == JsonRefusal::TooDeep) return {Json(Json::value_t::discarded), {}};
    return {};
  }
  if constexpr (std::is_same_v<J, Json>) {
    out.payload = std::move(*parsed);
  } else {
    out.payload = Json(*parsed);  // the copy's texts are the dispatcher's to wipe; the read value wipes its own
  }
  return out;
}

}  // namespace

// A text nested deeper than the JSON reader allows gives a discarded payload (is_discarded()): the
// dispatcher refuses such a call with the invalid-arguments text.
ParsedPayload parse_invoke_payload(std::string_view text, bool carries_secrets) {
  if (carries_secrets)
    return parse_payload<SecretJson>(text, [](std::string_view t, auto& note) { return read_secret_json(t, note); });
  return parse_payload<Json>(text, [](std::string_view t, auto& note) -> std::expected<Json, JsonRefusal> {
    auto parsed = read_json(t, note);
    if (!parsed) return std::unexpected(parsed.error().refusal);
    return std::move(*parsed);
  });
}

std::string InvokeResponder::dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void InvokeResponder::answer(bool ok, TextPieces json_text) {
  if (!answered_.exchange(true)) {
    if (pieces_sink_) {
      pieces_sink_(ok, json_text);
    } else if (sink_) {
      std::string whole = json_text.join_wiping();
      sink_(ok, whole);
      wipe_text(whole);
    }
  }
  // Unless the sink took it, the text may still hold a vault command's data.
  json_text.wipe();
}

// A task that ended without answering must not leave the page waiting forever.
InvokeResponder::~InvokeResponder() {
  if (!answered_.load()) reject(Json("命令未返回结果"));
}

}  // namespace vexlo::fw
