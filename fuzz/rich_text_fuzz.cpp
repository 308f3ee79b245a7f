// RTF and HTML from other programs' copies and from stored entries, turned into their plain text.
#include <cstddef>
#include <cstdint>

#include "clipboard/rich_text.hpp"
#include "support/fuzz_env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader, so one corpus drives both.
  std::string_view text = vexlo::fuzz::as_text(data + 1, size - 1);
  if (data[0] & 1) {
    (void)vexlo::rtf_to_plain_text(text);
  } else {
    (void)vexlo::html_to_plain_text(text);
  }
  return 0;
}
