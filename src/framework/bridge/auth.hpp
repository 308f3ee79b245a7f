#pragma once
// Request checks of the loopback bridge: the per-run token and the DNS-rebinding guard.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace vexlo::fw::bridge
