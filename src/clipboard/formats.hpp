#pragma once
// The exact bytes of the clipboard formats the writer puts down.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

using ClipboardBytes = std::vector<std::uint8_t>;

// UTF-16LE code units of the text and one 0 unit (CF_UNICODETEXT); line breaks are kept as they are.
ClipboardBytes to_wide_nul(std::string_view text);
// The UTF-8 text of a CF_UNICODETEXT block, cut at its first 0 unit.
std::string from_wide_block(const ClipboardBytes& block);
// "HTML Format": the 105-byte header with StartHTML/EndHTML/StartFragment/EndFragment, the wrapped
// fragment and one 0 byte.
ClipboardBytes html_format_block(std::string_view fragment);
// "Rich Text Format": the UTF-8 bytes and one 0 byte.
ClipboardBytes rtf_format_block(std::string_view rtf);
// CF_HDROP: a 20-byte DROPFILES (file list at 20, wide names) and the 0-terminated UTF-16 names, then
// one more 0 unit.
ClipboardBytes hdrop_block(const std::vector<std::string>& paths);
// "Preferred DropEffect": 2 (move) for a cut, 1 (copy) otherwise, as 4 little-endian bytes.
ClipboardBytes drop_effect_block(bool cut);

}  // namespace vexlo
