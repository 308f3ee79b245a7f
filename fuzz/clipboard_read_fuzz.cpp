// Another program's copy as the capture reads it: a files list (CF_HDROP), text, PNG bytes and a
// device-independent bitmap, in any mix. The input is a list of blocks: one byte naming the format,
// two bytes of length (little-endian), then the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clipboard/clipboard_access.hpp"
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
  (void)vexlo::read_clipboard_state();
  (void)vexlo::read_clipboard_image();
  return 0;
}
