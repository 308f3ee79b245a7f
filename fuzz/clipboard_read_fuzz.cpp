// Another program's copy as the capture reads it: a files list (CF_HDROP), text, PNG bytes and a
// device-independent bitmap, in any mix. The input is a list of blocks: one byte naming the format,
// two bytes of length (little-endian), then the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clipboard/clipboard_access.hpp"
#include "clipboard/files_content.hpp"
#include "clipboard/image_data_url.hpp"
#include "media/image.hpp"
#include "util/text_case.hpp"
#include "clipboard/reader.hpp"
#include "platform/sim/clipboard_sim.hpp"
#include "support/fuzz_env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kFormats[] = {"CF_HDROP", "CF_UNICODETEXT", "PNG", "CF_DIBV5", "CF_DIB",
                                         "Preferred DropEffect"};
  (void)vexlo::fuzz::scratch_dir();
  std::vector<vexlo::sim::ForeignFormat> formats;
  std::size_t at = 0;
  while (at + 3 <= size) {
    std::string name = kFormats[data[at] % std::size(kFormats)];
    std::size_t length = data[at + 1] | (data[at + 2] << 8);
    at += 3;
    length = std::min(length, size - at);
    formats.push_back({name, std::vector<std::uint8_t>(data + at, data + at + length)});
    at += length;
  }
  if (!vexlo::sim::other_program_copy(formats)) return 0;
  using vexlo::fuzz::check;
  vexlo::CaptureOutcome outcome = vexlo::read_clipboard_state();
  if (outcome.kind == vexlo::CaptureOutcome::Kind::Content) {
    check(vexlo::is_valid_utf8(outcome.content), "captured content is not valid UTF-8");
    if (outcome.content_type == "image") {
      // Every picture is stored as a PNG made by the capture, whatever it was offered as.
      auto png = vexlo::decode_image_data_url(outcome.content);
      check(png && vexlo::decode_image_limited(*png).has_value(), "a captured image does not read back");
    } else if (outcome.content_type == "files") {
      // A drop list may name no file at all; every path it does name is kept as a valid one.
      auto files = vexlo::parse_files_content(outcome.content);
      check(files || outcome.content.starts_with(R"({"paths":[])"), "captured files content does not read back");
    } else {
      check(outcome.content_type == "text" && !outcome.content.empty(), "unexpected capture");
    }
  }
  std::vector<std::uint8_t> bytes;
  (void)vexlo::read_clipboard_png(bytes);
  (void)vexlo::read_clipboard_dib_in_place([](std::span<const std::uint8_t>) {});
  return 0;
}
