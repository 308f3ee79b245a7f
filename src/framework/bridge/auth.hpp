#pragma once
// Request checks of the loopback bridge: the per-run token and the DNS-rebinding guard.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::fw::bridge {

// Equality that takes the same time wherever the texts differ (and leaks no length).
bool tokens_equal(std::string_view a, std::string_view b);

// The cookie that carries the token; named per port because browsers share cookies across the ports of a host.
std::string token_cookie_name(std::uint16_t port);
std::string token_cookie(std::uint16_t port, std::string_view token);

// The value of cookie `name` in a Cookie request header.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

// The token after "Bearer " in an Authorization header.
std::optional<std::string> bearer_token(std::string_view header);

// Host must name this port on the loopback address exactly.
bool host_allowed(std::string_view host, std::uint16_t port);
// An Origin, when sent, must be this server's own (SameSite cookies do not tell ports apart).
bool origin_allowed(std::string_view origin, std::uint16_t port);

// A request authenticated by the cookie must come from one of this server's own pages: the browser says
// so in Sec-Fetch-Site ("same-origin", or "none" when the user opened the address itself), or the Origin
// is this server's own.
bool same_origin_request(std::string_view sec_fetch_site, std::string_view origin, std::uint16_t port);

// A token given through the environment must be usable in a URL and a cookie as it is.
bool token_text_valid(std::string_view token);

// 32 bytes from the system's random generator, as hex.
std::string random_hex_32();

// Codes that each open one page in the user's browser: the address handed to the browser carries one in
// place of the run's token, which would otherwise stay on the browser's command line and in its history.
// The bridge exchanges a code for the token's cookie once; a used, unknown or expired code opens nothing.
class OneTimeCodes {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // A browser started cold may take a while to ask for the page.
  static constexpr std::chrono::seconds kLifetime{120};
  static constexpr std::size_t kMaxLive = 16;  // the oldest is dropped beyond this

  explicit OneTimeCodes(Now now = std::chrono::steady_clock::now) : now_(std::move(now)) {}
  ~OneTimeCodes();
  // A new code: 32 random bytes from the system's generator, as hex.
  std::string issue();
  // True once for a code issued within its lifetime; the code is void from then on.
  bool redeem(std::string_view code);

 private:
  struct Live {
    std::string code;
    std::chrono::steady_clock::time_point expires;
  };
  Now now_;
  std::mutex mutex_;
  std::vector<Live> live_;
};

}  // namespace vexlo::fw::bridge
