// The "HTML Format" block written for an HTML entry: its header offsets must frame the fragment
// exactly, whatever the fragment holds.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

#include "clipboard/formats.hpp"
#include "clipboard/rich_text.hpp"
#include "util/text_case.hpp"
#include "support/fuzz_env.hpp"

namespace {

// Finds the first match of the key and demands that it lies in the first 105 bytes, so the same
// word inside the fragment cannot stand in for a missing header line. The number is padded with
// zeros: 0000000105 reads as 105, and a blank or line break among the digits fails the check.
std::size_t header_value(std::string_view block, std::string_view key) {
  std::size_t at = block.find(key);
  vexlo::fuzz::check(at != std::string_view::npos && at < 105, "header key missing");
  std::size_t value = 0;
  auto digits = block.substr(at + key.size(), 10);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  vexlo::fuzz::check(ec == std::errc() && end == digits.data() + digits.size(), "header value not 10 digits");
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vexlo::fuzz::check;
  std::string_view fragment = vexlo::fuzz::as_text(data, size);
  vexlo::ClipboardBytes bytes = vexlo::html_format_block(fragment);
  std::string_view block(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  check(!block.empty() && block.back() == '\0', "block not 0-terminated");
  std::size_t start_html = header_value(block, "StartHTML:");
  std::size_t end_html = header_value(block, "EndHTML:");
  std::size_t start_fragment = header_value(block, "StartFragment:");
  std::size_t end_fragment = header_value(block, "EndFragment:");
  check(start_html == 105 && block.substr(start_html).starts_with("<html>"), "StartHTML off");
  // The closing 0 byte is not part of the HTML: a block of 300 bytes must give 299.
  check(end_html == block.size() - 1, "EndHTML off");
  // Has to come before the cut below, where a start beyond the end would make the length wrap
  // around.
  check(start_html <= start_fragment && start_fragment <= end_fragment && end_fragment <= end_html, "offsets out of order");
  check(block.substr(start_fragment, end_fragment - start_fragment) == fragment, "fragment not framed");
  // Only valid input is held to valid output; the framing above must hold for any bytes.
  if (vexlo::is_valid_utf8(fragment))
    check(vexlo::is_valid_utf8(vexlo::html_to_plain_text(fragment)), "plain text is not valid UTF-8");
  return 0;
}
