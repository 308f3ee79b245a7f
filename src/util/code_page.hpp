#pragma once
// Text in a Windows code page (the bytes of RTF's \'xx escapes) to UTF-8, with the same result on
// every platform: ICU's converters on Linux, the system's own tables on Windows.
#include <string>
#include <string_view>

namespace vexlo {

// Decodes `bytes` of `code_page` and appends them to `out`. A page the system does not know is read as
// Windows-1252; 65001 is UTF-8. Every byte sequence the page does not define becomes U+FFFD, and so do
// the control characters 0x1A and U+0080–U+009F and private-use characters (the tables disagree on
// which undefined bytes decode to them); a double-byte lead followed by a byte below 0x40 gives U+FFFD
// and that byte. Johab (1361) is decoded on Windows only: ICU has no converter for it.
void append_code_page_text(std::string& out, int code_page, std::string_view bytes);

}  // namespace vexlo
