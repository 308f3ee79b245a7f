/*
 * Judges requests to the loopback bridge and makes the secrets that judgement rests on. The header
 * parsers return the token as a copy, or nullopt when it is absent, and tokens_equal compares
 * texts by digest. OneTimeCodes keeps its live codes in one list under a mutex, where issue adds,
 * redeem removes, and both read the time through the injected clock. The environment readers at
 * the end fall back to a random token, or to no port, when a variable is unset or unusable.
 */
#include "framework/bridge/auth.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>

#include "core/log.hpp"
#include "framework/bridge/server.hpp"

namespace vexlo::fw::bridge {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::array<unsigned char, 32> digest(std::string_view text) {
  std::array<unsigned char, 32> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     nullptr, 0);
  return out;
}

}  // namespace

bool tokens_equal(std::string_view a, std::string_view b) {
  if (sodium_init() < 0) return false;
  // Comparing fixed-size digests keeps the time independent of both content and length.
  auto da = digest(a);
  auto db = digest(b);
  // Two empty texts have equal digests, so the check on `a` keeps an empty token from matching an
  // empty one.
  return sodium_memcmp(da.data(), db.data(), da.size()) == 0 && !a.empty();
}

std::string token_cookie_name(std::uint16_t port) { return "vexlo_token_" + std::to_string(port); }

std::string token_cookie(std::uint16_t port, std::string_view token) {
  return token_cookie_name(port) + "=" + std::string(token) + "; Path=/; HttpOnly; SameSite=Strict";
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto end = header.find(';');
    std::string_view pair = trim(header.substr(0, end));
    // The last pair has no ';' after it: npos + 1 would wrap to 0 and parse the same pair for
    // ever, so the header is emptied instead. In "a=1; b=2" the second round sees " b=2", and trim
    // takes the space.
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim(pair.substr(0, eq)) == name) return std::string(trim(pair.substr(eq + 1)));
  }
  return std::nullopt;
}

std::optional<std::string> bearer_token(std::string_view header) {
  header = trim(header);
  constexpr std::string_view kPrefix = "Bearer ";
  // Trimming has already turned a bare "Bearer " into six characters, which fail the size test, so
  // a returned token is never empty. The prefix is matched with its case.
  if (header.size() <= kPrefix.size() || header.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  return std::string(trim(header.substr(kPrefix.size())));
}

bool host_allowed(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool origin_allowed(std::string_view origin, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

bool same_origin_request(std::string_view sec_fetch_site, std::string_view origin, std::uint16_t port) {
  return sec_fetch_site == "same-origin" || sec_fetch_site == "none" || origin_allowed(origin, port);
}

bool token_text_valid(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == '~';
    if (!ok) return false;
  }
  return true;
}

std::string random_hex_32() {
  std::array<unsigned char, 32> bytes{};
  if (sodium_init() < 0) std::abort();  // no randomness: the bridge cannot be protected
  randombytes_buf(bytes.data(), bytes.size());
  // sodium_bin2hex writes 64 digits and a terminating NUL, hence 65 characters here; pop_back then
  // drops the NUL.
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  sodium_memzero(bytes.data(), bytes.size());
  return hex;
}

OneTimeCodes::~OneTimeCodes() {
  for (auto& live : live_) sodium_memzero(live.code.data(), live.code.size());
}

std::string OneTimeCodes::issue() {
  std::string code = random_hex_32();
  std::lock_guard lock(mutex_);
  // Codes are appended under the lock with one shared lifetime, so the front entry is the oldest.
  if (live_.size() >= kMaxLive) {
    sodium_memzero(live_.front().code.data(), live_.front().code.size());
    live_.erase(live_.begin());
  }
  live_.push_back({code, now_() + kLifetime});
  return code;
}

bool OneTimeCodes::redeem(std::string_view code) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  bool found = false;
  // Every live code is compared, each in constant time, and every expired one is dropped on the way.
  for (auto it = live_.begin(); it != live_.end();) {
    const bool expired = it->expires <= now;
    const bool match = tokens_equal(code, it->code);
    // An expired code is removed even when it matches, but only a live match sets `found`.
    if (expired || (match && !found)) {
      found = found || (match && !expired);
      sodium_memzero(it->code.data(), it->code.size());
      it = live_.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

}  // namespace vexlo::fw::bridge

namespace vexlo::fw {

std::string bridge_token_from_env() {
  if (const char* env = std::getenv("VEXLO_BRIDGE_TOKEN"); env && *env) {
    if (bridge::token_text_valid(env)) return env;
    write_log(LogLevel::Warn, "VEXLO_BRIDGE_TOKEN 只能包含字母、数字和 -_.~，已改用随机令牌");
  }
  return bridge::random_hex_32();
}

std::optional<std::uint16_t> bridge_port_from_env() {
  const char* env = std::getenv("VEXLO_BRIDGE_PORT");
  if (!env || !*env) return std::nullopt;
  std::string_view text(env);
  unsigned long value = 0;
  // Six or more characters are refused whatever they spell, so a `value` that wraps on a long text
  // has no effect. Leading zeros pass: "08080" gives 8080.
  bool valid = text.size() <= 5;
  for (char c : text) {
    if (c < '0' || c > '9') valid = false;
    else value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!valid || value == 0 || value > 65535) {
    write_log(LogLevel::Warn, "VEXLO_BRIDGE_PORT 不是有效的端口号，改用空闲端口");
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace vexlo::fw
