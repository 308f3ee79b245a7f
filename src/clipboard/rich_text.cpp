/*
 * Reduces HTML markup to readable text by scanning for the next '<' or '&' and copying what lies
 * between unchanged. Entities go through decode_entity, block-level tags become line breaks, and
 * other tags vanish without a trace. Line breaks are added freely during the scan, since a final
 * step limits their runs and trims the ends. Malformed input is never an error: an unknown entity
 * stays as written, and an unclosed tag or comment ends the scan with the text gathered so far.
 */
#include "clipboard/rich_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "util/text_case.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

// Compared with the whole lowercased tag name, so entries must be lowercase; opening and closing
// tags both match.
constexpr std::array<std::string_view, 25> kBlockTags = {
    "p",   "br",  "li",    "tr",    "hr",     "h1",     "h2",     "h3",      "h4",
    "h5",  "h6",  "ul",    "ol",    "dl",     "div",    "pre",    "nav",     "table",
    "aside", "header", "footer", "figure", "section", "article", "blockquote"};

bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(static_cast<unsigned char>(c)) || (c >= '0' && c <= '9'); }

// Surrogates are refused because they have no valid UTF-8 form.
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
  // The whole number must be consumed, so "#12a" is rejected, as is a value too large for 32 bits.
  if (ec != std::errc() || end != digits.data() + digits.size() || !valid_scalar(value)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// At most two line breaks in a row.
std::string collapse_line_breaks(const std::string& text) {
  std::string out;
  int run = 0;
  for (char ch : text) {
    if (ch == '\n') {
      // "</li></ul><p>" yields three line breaks in a row; the third is dropped here.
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
  // Lowercasing ASCII keeps every byte offset, so positions found in `low` are valid in `html`.
  // Text and entity names are still taken from `html`, which keeps their case.
  const std::string lower = ascii_lower(html);
  const std::string_view low(lower);
  std::string out;
  std::size_t i = 0;
  const std::size_t n = html.size();
  while (i < n) {
    if (html[i] == '&') {
      std::size_t semi = html.find(';', i);
      // The limit leaves at most 11 characters for the name, so a stray '&' does not pair with a
      // distant semicolon.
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
      // The body is skipped whole, so a '<' inside a script is not read as a tag; without a
      // closing tag everything left is dropped.
      i = close == std::string_view::npos ? n : close + closing.size();
      out += '\n';
    } else {
      std::size_t close = low.find('>', i);
      if (close == std::string_view::npos) break;
      std::string_view tag = low.substr(i + 1, close - i - 1);
      while (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
      std::size_t len = 0;
      while (len < tag.size() && is_ascii_alnum(tag[len])) ++len;
      // Stopping at the first non-alphanumeric cuts off attributes and a trailing slash: "br/"
      // gives "br".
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

}  // namespace vexlo
