// The content text of a files entry (stored, imported or sent by the UI): what it accepts survives a
// write and a second read unchanged.
#include <cstddef>
#include <cstdint>

#include "clipboard/files_content.hpp"
#include "legacy/json_import.hpp"
#include "util/text_case.hpp"
#include "util/utf16.hpp"
#include "support/fuzz_env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vexlo::fuzz::check;
  std::string_view text = vexlo::fuzz::as_text(data, size);
  if (vexlo::is_valid_utf8(text)) {
    check(vexlo::is_valid_utf8(vexlo::files_preview_text(text)), "files preview is not valid UTF-8");
    // An imported entry's preview is cut from its content the same way.
    std::string preview = vexlo::legacy_preview_text("text", text);
    check(vexlo::is_valid_utf8(preview) && vexlo::utf16_length(preview) <= 400, "entry preview not cut cleanly");
  }
  auto parsed = vexlo::parse_files_content(text);
  if (!parsed) return 0;
  check(!parsed->paths.empty() && parsed->paths.size() <= vexlo::kMaxFilesPaths, "path count out of range");
  for (const auto& path : parsed->paths) check(vexlo::is_valid_entry_path(path), "invalid path accepted");
  std::string written = vexlo::format_files_content(parsed->paths, parsed->cut);
  auto again = vexlo::parse_files_content(written);
  check(again && *again == *parsed, "written content does not read back");
  return 0;
}
