// Links the UI asks to open and update addresses: a URL the parser accepts serialises to a form that
// parses again to itself, so the shell gets one stable text.
#include <cstddef>
#include <cstdint>

#include "util/url.hpp"
#include "support/fuzz_env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = vexlo::parse_url(vexlo::fuzz::as_text(data, size));
  if (!parsed) return 0;
  std::string href = parsed->href();
  auto again = vexlo::parse_url(href);
  vexlo::fuzz::check(again.has_value(), "the serialised URL does not parse");
  vexlo::fuzz::check(again->href() == href, "the serialised URL is not stable");
  return 0;
}
