#pragma once
// Plain-text companions of HTML and RTF entries: one forward pass each, no document tree. The RTF
// reader (rtf_text.cpp) decodes code-page bytes and leaves out what is not body text.
#include <string>
#include <string_view>

namespace vexlo {

std::string html_to_plain_text(std::string_view html);
std::string rtf_to_plain_text(std::string_view rtf);

}  // namespace vexlo
