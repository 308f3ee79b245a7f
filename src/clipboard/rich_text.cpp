#include "clipboard/rich_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "storage/text_case.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

constexpr std::array<std::string_view, 25> kBlockTags = {
    "p",   "br",  "li",    "tr",    "hr",     "h1",     "h2",     "h3",      "h4",
    "h5",  "h6",  "ul",    "ol",    "dl",     "div",    "pre",    "nav",     "table",
    "aside", "header", "footer", "figure", "section", "article", "blockquote"};

constexpr std::array<std::string_view, 15> kRtfSkippedDestinations = {
    "fonttbl",  "colortbl",     "stylesheet", "info",    "pict",
    "themedata", "datastore",   "listtable",  "listoverridetable", "rsidtbl",
    "latentstyles", "filetbl",  "revtbl",     "colorschememapping", "generator"};

bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(static_cast<unsigned char>(c)) || (c >= '0' && c <= '9'); }

bool valid_scalar(std::uint64_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

std::optional<char32_t> decode_entity(std::string_view name) {
  if (name == "amp") return U'&';
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (name == "nbsp") return U'\u00A0';
  if (!name.starts_with('#')) return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
    digits.remove_prefix(1);
    base = 16;
  }
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || end != digits.data() + digits.size() || !valid_scalar(value)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// At most two line breaks in a row.
std::string collapse_line_breaks(const std::string& text) {
  std::string out;
  int run = 0;
  for (char ch : text) {
    if (ch == '\n') {
      if (++run > 2) continue;
    } else {
      run = 0;
    }
    out += ch;
  }
  return out;
}

}  // namespace

std::string html_to_plain_text(std::string_view html) {
  const std::string lower = ascii_lower(html);
  const std::string_view low(lower);
  std::string out;
  std::size_t i = 0;
  const std::size_t n = html.size();
  while (i < n) {
    if (html[i] == '&') {
      std::size_t semi = html.find(';', i);
      if (semi != std::string_view::npos && semi - i < 13) {
        if (auto cp = decode_entity(html.substr(i + 1, semi - i - 1))) {
          append_utf8(out, *cp);
          i = semi + 1;
          continue;
        }
      }
      out += '&';
      ++i;
      continue;
    }
    if (html[i] != '<') {
      std::size_t next = html.find_first_of("<&", i);
      if (next == std::string_view::npos) next = n;
      out.append(html.substr(i, next - i));
      i = next;
      continue;
    }
    std::string_view rest = low.substr(i);
    if (rest.starts_with("<!--")) {
      std::size_t close = low.find("-->", i);
      if (close == std::string_view::npos) break;
      i = close + 3;
    } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
      std::size_t close = low.find('>', i);
      if (close == std::string_view::npos) break;
      i = close + 1;
    } else if (rest.starts_with("<script") || rest.starts_with("<style")) {
      std::string_view closing = rest.starts_with("<script") ? "</script>" : "</style>";
      std::size_t close = low.find(closing, i);
      i = close == std::string_view::npos ? n : close + closing.size();
      out += '\n';
    } else {
      std::size_t close = low.find('>', i);
      if (close == std::string_view::npos) break;
      std::string_view tag = low.substr(i + 1, close - i - 1);
      while (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
      std::size_t len = 0;
      while (len < tag.size() && is_ascii_alnum(tag[len])) ++len;
      std::string_view name = tag.substr(0, len);
      for (auto block : kBlockTags)
        if (block == name) {
          out += '\n';
          break;
        }
      i = close + 1;
    }
  }
  return trim_white_space(collapse_line_breaks(out));
}

std::string rtf_to_plain_text(std::string_view rtf) {
  std::u32string s;
  for (std::size_t pos = 0; pos < rtf.size();) s += next_code_point(rtf, pos);
  const std::size_t n = s.size();
  auto at = [&](std::size_t k) -> char32_t { return k < n ? s[k] : 0; };
  auto is_digit_or_minus = [](char32_t c) { return (c >= '0' && c <= '9') || c == '-'; };
  auto hex_value = [](char32_t c) -> int {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
  };
  std::string out;
  std::size_t i = 0;
  int depth = 0;
  while (i < n) {
    char32_t c = s[i];
    if (depth >= 1) {
      if (c == '\\' && at(i + 1) == '\'') {
        i += 4;
      } else if (c == '\\' && is_ascii_letter(at(i + 1))) {
        ++i;
        while (i < n && is_ascii_letter(s[i])) ++i;
        while (i < n && is_digit_or_minus(s[i])) ++i;
        if (i < n && s[i] == ' ') ++i;
      } else if (c == '\\') {
        ++i;
        while (i < n && is_digit_or_minus(s[i])) ++i;
        ++i;
      } else {
        if (c == '{') ++depth;
        if (c == '}') --depth;
        ++i;
      }
      continue;
    }
    if (c == '\n' || c == '\r' || c == '}') {
      ++i;
      continue;
    }
    if (c == '{') {
      std::size_t k = i + 1;
      while (at(k) == '\\' && at(k + 1) == '*') k += 2;
      if (at(k) == '\\' && is_ascii_letter(at(k + 1))) {
        std::size_t word_start = k + 1, word_end = word_start;
        while (word_end < n && is_ascii_letter(s[word_end])) ++word_end;
        std::string word;
        for (std::size_t w = word_start; w < word_end; ++w) word += static_cast<char>(s[w]);
        bool skipped = false;
        for (auto dest : kRtfSkippedDestinations) skipped = skipped || dest == word;
        if (skipped) {
          depth = 1;
          i = word_end;
          continue;
        }
      }
      ++i;
      continue;
    }
    if (c != '\\') {
      append_utf8(out, c);
      ++i;
      continue;
    }
    if (i + 1 >= n) break;
    char32_t next = s[i + 1];
    if (next == '\\' || next == '{' || next == '}') {
      append_utf8(out, next);
      i += 2;
    } else if (next == '~') {
      append_utf8(out, U'\u00A0');
      i += 2;
    } else if (next == '-' || next == '_') {
      i += 2;
    } else if (next == '\'') {
      int hi = hex_value(at(i + 2)), lo = hex_value(at(i + 3));
      if (i + 3 < n && hi >= 0 && lo >= 0) append_utf8(out, static_cast<char32_t>(hi * 16 + lo));
      i += 4;
    } else if (next == 'u' && (is_digit_or_minus(at(i + 2)) && (at(i + 2) != '-' || (at(i + 3) >= '0' && at(i + 3) <= '9')))) {
      std::size_t k = i + 2;
      bool negative = s[k] == '-';
      if (negative) ++k;
      std::int64_t value = 0;
      bool overflow = false;
      while (k < n && s[k] >= '0' && s[k] <= '9') {
        value = value * 10 + static_cast<std::int64_t>(s[k] - '0');
        if (value > 2'147'483'648LL) overflow = true, value = 2'147'483'648LL;
        ++k;
      }
      if (negative) value = -value;
      if (value > 2'147'483'647LL) overflow = true;
      if (!overflow) {
        if (value < 0) value += 65536;
        if (value >= 0 && valid_scalar(static_cast<std::uint64_t>(value))) {
          append_utf8(out, static_cast<char32_t>(value));
        } else if (!(value >= 0xD800 && value <= 0xDFFF)) {
          out += '?';
        }
      }
      i = k;
      if (at(i) == '\\' && at(i + 1) == '\'' && i + 2 < n) {
        i += 4;
      } else if (at(i) == ' ' && at(i + 1) == '?') {
        i += 2;
      }
    } else if (is_ascii_letter(next)) {
      std::size_t k = i + 1;
      std::string word;
      while (k < n && is_ascii_letter(s[k])) word += static_cast<char>(s[k++]);
      while (k < n && is_digit_or_minus(s[k])) ++k;
      if (k < n && s[k] == ' ') ++k;
      if (word == "par" || word == "line" || word == "page") out += '\n';
      if (word == "tab") out += '\t';
      i = k;
    } else {
      i += 2;
    }
  }
  return trim_white_space(out);
}

}  // namespace vexlo
