// Links the UI asks to open and update addresses: a URL the parser accepts serialises to a form that
// parses again to itself, so the shell gets one stable text.
#include <cstddef>
#include <cstdint>

#include "core/log.hpp"
#include "util/text_case.hpp"
#include "util/url.hpp"
#include "support/fuzz_env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = vexlo::fuzz::as_text(data, size);
  // A refused link is logged: one clean line of valid UTF-8.
  std::string logged = vexlo::sanitize_log_text(text);
  vexlo::fuzz::check(vexlo::is_valid_utf8(logged) && logged.find_first_of("\r\n") == std::string::npos,
                     "a log text with line breaks or broken UTF-8");
  auto parsed = vexlo::parse_url(text);
  if (!parsed) return 0;
  std::string href = parsed->href();
  auto again = vexlo::parse_url(href);
  vexlo::fuzz::check(again.has_value(), "the serialised URL does not parse");
  vexlo::fuzz::check(again->href() == href, "the serialised URL is not stable");
  return 0;
}
