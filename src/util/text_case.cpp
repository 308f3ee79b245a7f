#include "util/text_case.hpp"

#include <cstdint>
#include <cstring>

#include "util/unicode_tables.hpp"

namespace vexlo {

namespace {

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Decodes a well-formed sequence at pos, or returns U+FFFF… sentinel 0x110000 when it is not one.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len) {
  auto lead = static_cast<unsigned char>(text[pos]);
  len = sequence_length(lead);
  if (len == 0 || pos + len > text.size()) return 0x110000;
  if (len == 1) return lead;
  char32_t cp = lead & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(text[pos + i]);
    if ((c & 0xC0) != 0x80) return 0x110000;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0x110000;
  return cp;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Long texts are mostly ASCII: eight bytes at a time while none has its top bit set.
    for (std::uint64_t word = 0; pos + 8 <= text.size(); pos += 8) {
      std::memcpy(&word, text.data() + pos, 8);
      if (word & 0x8080808080808080ULL) break;
    }
    // Then sequence after sequence up to the next ASCII byte.
    for (; pos < text.size() && static_cast<unsigned char>(text[pos]) >= 0x80;) {
      const std::size_t len = utf8_sequence_length(text, pos);
      if (len == 0) return false;
      pos += len;
    }
    if (pos < text.size()) ++pos;
  }
  return true;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t len = 0;
  char32_t cp = decode_at(text, pos, len);
  if (cp == 0x110000) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

char32_t next_code_point_whole(std::string_view text, std::size_t& pos) {
  std::size_t start = pos;
  char32_t cp = next_code_point(text, pos);
  if (cp != 0xFFFD || pos != start + 1) return cp;
  auto lead = static_cast<unsigned char>(text[start]);
  std::size_t len = sequence_length(lead);
  // The second byte's range depends on the lead (no overlong forms, surrogates or values past U+10FFFF);
  // later bytes are any continuation byte.
  unsigned char low = 0x80, high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  for (std::size_t i = 1; i < len && pos < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < low || c > high) break;
    ++pos;
    low = 0x80;
    high = 0xBF;
  }
  return 0xFFFD;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) [[likely]] return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, next_code_point_whole(bytes, pos));
  return out;
}

void append_lower_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp));
    return;
  }
  char32_t single = 0;
  std::u32string_view lower = unicode_tables::lower_mapping(cp, single);
  if (lower.empty()) {
    append_utf8(out, cp);
    return;
  }
  for (char32_t c : lower) append_utf8(out, c);
}

namespace {

constexpr char32_t kCapitalSigma = 0x03A3;

// Whether the first letter met going from a position (over case-ignorable characters) is cased. An
// invalid sequence ends the search as the text's end would.
bool cased_after(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t len = 0;
    char32_t cp = decode_at(text, pos, len);
    if (cp == 0x110000) return false;
    if (!unicode_tables::is_case_ignorable(cp)) return unicode_tables::is_cased(cp);
    pos += len;
  }
  return false;
}

bool cased_before(std::string_view text, std::size_t pos) {
  while (pos > 0) {
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    char32_t cp = decode_at(text, start, len);
    if (cp == 0x110000 || start + len != pos) return false;
    if (!unicode_tables::is_case_ignorable(cp)) return unicode_tables::is_cased(cp);
    pos = start;
  }
  return false;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead - 'A' + 'a' : lead));
      ++pos;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = decode_at(text, pos, len);
    if (cp == 0x110000) {
      out.push_back(static_cast<char>(lead));  // not UTF-8: kept as it is
      ++pos;
      continue;
    }
    if (!unicode_tables::has_lower_mapping(cp)) {
      out.append(text.data() + pos, len);
    } else if (cp == kCapitalSigma) {
      // Final sigma: at the end of a word (after a cased letter, before none) it is ς, else σ.
      bool final = cased_before(text, pos) && !cased_after(text, pos + len);
      append_utf8(out, final ? 0x03C2 : 0x03C3);
    } else {
      append_lower_code_point(out, cp);
    }
    pos += len;
  }
  return out;
}

}  // namespace vexlo
