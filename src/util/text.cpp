#include "util/text.hpp"

#include "util/text_case.hpp"
#include "util/unicode_tables.hpp"

namespace vexlo {

bool is_white_space(char32_t cp) { return unicode_tables::is_white_space(cp); }

std::string trim_white_space(std::string_view text) {
  std::size_t begin = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    if (!is_white_space(next_code_point(text, pos))) {
      if (begin == text.size()) begin = at;
      end = pos;
    }
  }
  return begin >= end ? std::string() : std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    if (is_white_space(next_code_point(text, pos))) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(at, pos - at));
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

}  // namespace vexlo
