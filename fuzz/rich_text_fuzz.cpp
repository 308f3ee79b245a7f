// RTF and HTML from other programs' copies and from stored entries, turned into their plain text.
#include <cstddef>
#include <cstdint>

#include "clipboard/rich_text.hpp"
#include "util/text_case.hpp"
#include "support/fuzz_env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader, so one corpus drives both.
  std::string_view text = vexlo::fuzz::as_text(data + 1, size - 1);
  std::string plain = (data[0] & 1) ? vexlo::rtf_to_plain_text(text) : vexlo::html_to_plain_text(text);
  // The plain text is stored and sent as JSON, where broken UTF-8 cannot go.
  if (vexlo::is_valid_utf8(text)) vexlo::fuzz::check(vexlo::is_valid_utf8(plain), "plain text is not valid UTF-8");
  return 0;
}
