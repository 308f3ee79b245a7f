/*
 * Keeps the one simulated process token of the program and answers questions about it. The state
 * sits in a function-local static behind a mutex and is passed in and out as whole copies, so no
 * outside caller holds a reference to it. The elevation op takes a copy, checks the fields of the
 * request into it and stores it at the end. The token queries in vexlo::platform read a copy and
 * give no answer while token_fails is set.
 */
#include "platform/token.hpp"

#include <charconv>
#include <mutex>
#include <string_view>

#include "platform/sim/machine.hpp"
#include "platform/sim/token_sim.hpp"

namespace vexlo::sim {
namespace {

std::mutex& token_mutex() {
  static std::mutex m;
  return m;
}
// Returns the bare state; callers take token_mutex() first.
TokenState& token() {
  static TokenState t;
  return t;
}

// The binary SID of an "S-R-A-S1-S2-…" text; none when the text is not one.
std::optional<std::vector<std::uint8_t>> sid_bytes(std::string_view text) {
  std::vector<std::uint64_t> parts;
  if (!text.starts_with("S-")) return std::nullopt;
  text.remove_prefix(2);
  while (!text.empty()) {
    auto dash = text.find('-');
    std::string_view piece = text.substr(0, dash);
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
    parts.push_back(value);
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  // Revision and authority are required; a SID holds at most 15 sub-authorities.
  if (parts.size() < 2 || parts.size() - 2 > 15) return std::nullopt;
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts.size() - 2)};
  // The authority is six bytes, most significant first, but the sub-authorities are four bytes
  // each, least significant first. S-1-5-32-544 gives 01 02, then 00 00 00 00 00 05, then 20 00 00
  // 00 and 20 02 00 00.
  for (int shift = 40; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(parts[1] >> shift));
  for (std::size_t i = 2; i < parts.size(); ++i)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(parts[i] >> (8 * b)));
  return out;
}

std::expected<Json, std::string> elevation_op(const Json& body) {
  TokenState next = token_state();
  auto flag = [&](const char* key, bool& into) -> bool {
    // An absent field keeps its current value and is no error.
    if (!body.contains(key)) return true;
    if (!body[key].is_boolean()) return false;
    into = body[key].get<bool>();
    return true;
  };
  if (!flag("elevated", next.elevated) || !flag("admin", next.admin))
    return std::unexpected("elevated 与 admin 必须是布尔值");
  if (body.contains("uac")) {
    if (body["uac"] == "accept") {
      next.uac_accepts = true;
    } else if (body["uac"] == "decline") {
      next.uac_accepts = false;
    } else {
      return std::unexpected("uac 必须是 accept 或 decline");
    }
  }
  if (body.contains("sid")) {
    if (!body["sid"].is_string() || !sid_bytes(body["sid"].get<std::string>())) return std::unexpected("sid 无效");
    next.sid = body["sid"].get<std::string>();
  }
  // Reached after all checks have passed, so a rejected request changes nothing.
  set_token_state(next);
  return Json::object();
}

[[maybe_unused]] const bool kOpsRegistered = [] {
  register_op("elevation", elevation_op);
  register_state_key("token", [] {
    TokenState t = token_state();
    return Json{{"elevated", t.elevated}, {"admin", t.admin}, {"uac", t.uac_accepts ? "accept" : "decline"},
                {"sid", t.sid}};
  });
  return true;
}();

}  // namespace

TokenState token_state() {
  std::lock_guard lock(token_mutex());
  return token();
}

void set_token_state(const TokenState& state) {
  std::lock_guard lock(token_mutex());
  token() = state;
}

}  // namespace vexlo::sim

namespace vexlo::platform {

std::optional<bool> token_is_elevated() {
  auto t = sim::token_state();
  if (t.token_fails) return std::nullopt;
  return t.elevated;
}

std::optional<std::vector<std::uint8_t>> token_user_sid() {
  auto t = sim::token_state();
  if (t.token_fails) return std::nullopt;
  return sim::sid_bytes(t.sid);
}

}  // namespace vexlo::platform
