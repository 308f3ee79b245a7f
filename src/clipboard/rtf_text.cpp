// Rich text to plain text: one forward pass with a stack of group states, no document tree.
//
// Text written as code-page bytes (\'xx) is decoded with the code page of the font in use, else the
// document's (\ansicpg). \uN honours the group's \ucN fallback count and joins surrogate
// pairs. Groups that are not body text (tables of fonts and styles, ignorable destinations, field
// instructions, headers, footers, pictures, an object's data) and hidden text (\v) give nothing; an
// object gives the text of its \result, which is what the document shows in its place.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/rich_text.hpp"
#include "util/code_page.hpp"
#include "util/text_case.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

// Destinations whose whole group is not body text.
constexpr std::array<std::string_view, 31> kSkippedDestinations = {
    "fonttbl",  "colortbl", "stylesheet", "info",     "pict",       "themedata",   "datastore",
    "listtable", "listoverridetable", "rsidtbl", "latentstyles", "filetbl", "revtbl", "colorschememapping",
    "generator", "fldinst", "header",   "headerl",  "headerr",    "headerf",     "footer",
    "footerl",  "footerr",  "footerf",  "footnote", "annotation", "object",      "nonshppict",
    "xe",       "tc",       "upr"};

bool is_skipped_destination(std::string_view word) {
  for (auto dest : kSkippedDestinations)
    if (dest == word) return true;
  return false;
}

// Control words that stand for one character: typographic quotes, dashes and the bullet.
std::optional<char32_t> symbol_word(std::string_view word) {
  static constexpr std::pair<std::string_view, char32_t> kSymbols[] = {
      {"ldblquote", U'\u201C'}, {"rdblquote", U'\u201D'}, {"lquote", U'\u2018'}, {"rquote", U'\u2019'},
      {"emdash", U'\u2014'},    {"endash", U'\u2013'},    {"bullet", U'\u2022'}};
  for (const auto& [name, symbol] : kSymbols)
    if (name == word) return symbol;
  return std::nullopt;
}

bool is_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The Windows code page a font's \fcharset stands for; none for "default" (the document's code page).
std::optional<int> charset_code_page(int charset) {
  static constexpr std::pair<int, int> kTable[] = {
      {0, 1252},   {2, 1252},   {77, 10000}, {128, 932},  {129, 949},  {130, 1361}, {134, 936},
      {136, 950},  {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257},
      {204, 1251}, {222, 874},  {238, 1250}, {255, 437},
  };
  for (const auto& [set, page] : kTable)
    if (set == charset) return page;
  return std::nullopt;
}

bool is_lead_byte(unsigned char b, int code_page) {
  switch (code_page) {
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936: case 949: case 950: return b >= 0x81 && b <= 0xFE;
    case 1361: return (b >= 0x84 && b <= 0xD3) || (b >= 0xD8 && b <= 0xDE) || (b >= 0xE0 && b <= 0xF9);
    default: return false;
  }
}

// Whether the bytes end with the first byte of a double-byte character.
bool ends_inside_double_byte(const std::string& bytes, int code_page) {
  bool inside = false;
  for (unsigned char b : bytes) inside = !inside && is_lead_byte(b, code_page);
  return inside;
}

struct GroupState {
  bool skip = false;         // inside a destination that is not body text
  bool object = false;       // inside an embedded object, whose \result group is what a reader shows
  bool font_table = false;   // inside the font table: \f names the font being described
  bool hidden = false;       // \v
  int uc = 1;                // fallback characters after \uN
  std::optional<int> font;   // \f in force
};

struct FontInfo {
  std::optional<int> code_page;  // from \cpg, else from \fcharset
};

class RtfReader {
 public:
  explicit RtfReader(std::string_view rtf) {
    for (std::size_t pos = 0; pos < rtf.size();) s_ += next_code_point(rtf, pos);
  }

  std::string run() {
    stack_.push_back(GroupState{});
    while (i_ < s_.size()) {
      char32_t c = s_[i_];
      if (c == '{') {
        flush_bytes();
        // Groups nested deeper than any writer goes share their parent's state, so that memory stays
        // bounded by the depth limit rather than by the input.
        if (stack_.size() < kMaxDepth) {
          stack_.push_back(stack_.back());
        } else {
          ++unrecorded_depth_;
        }
        ++i_;
        group_start_ = true;
        continue;
      }
      if (c == '}') {
        flush_bytes();
        if (unrecorded_depth_ > 0) {
          --unrecorded_depth_;
        } else if (stack_.size() > 1) {
          stack_.pop_back();
        }
        fallback_left_ = 0;
        ++i_;
        continue;
      }
      if (c == '\r' || c == '\n') {
        ++i_;
        continue;
      }
      const bool at_group_start = group_start_;
      group_start_ = false;
      if (c == '\\') {
        if (!control(at_group_start)) break;
        continue;
      }
      ++i_;
      if (consume_fallback()) continue;
      text(c);
    }
    flush_bytes();
    return trim_white_space(out_);
  }

 private:
  GroupState& state() { return stack_.back(); }
  char32_t at(std::size_t k) const { return k < s_.size() ? s_[k] : 0; }

  // One character of a \uN fallback is used up; true when this one was one of them.
  bool consume_fallback() {
    if (fallback_left_ == 0) return false;
    --fallback_left_;
    return true;
  }

  bool emitting() { return !stack_.back().skip && !stack_.back().hidden; }

  void text(char32_t c) {
    // Writers escape only bytes from 0x80 up: the second byte of a double-byte character may follow
    // as a plain ASCII character.
    if (c >= 0x40 && c <= 0x7E && ends_inside_double_byte(bytes_, code_page_in_force())) {
      bytes_.push_back(static_cast<char>(c));
      return;
    }
    flush_bytes();
    high_surrogate_.reset();
    if (emitting()) append_utf8(out_, c);
  }

  void flush_bytes() {
    if (bytes_.empty()) return;
    append_code_page_text(out_, code_page_in_force(), bytes_);
    bytes_.clear();
  }

  int code_page_in_force() {
    std::optional<int> font = state().font ? state().font : default_font_;
    if (font) {
      auto it = fonts_.find(*font);
      if (it != fonts_.end() && it->second.code_page) return *it->second.code_page;
    }
    return document_code_page_;
  }

  // At a backslash; false when the content ends with it.
  bool control(bool at_group_start) {
    if (i_ + 1 >= s_.size()) return false;
    char32_t next = s_[i_ + 1];
    if (next == '\'') {
      int hi = hex_value(at(i_ + 2)), lo = hex_value(at(i_ + 3));
      bool valid = i_ + 3 < s_.size() && hi >= 0 && lo >= 0;
      i_ += 4;
      if (consume_fallback() || !valid) return true;
      high_surrogate_.reset();
      if (emitting()) bytes_.push_back(static_cast<char>(hi * 16 + lo));
      return true;
    }
    if (next == '*') {
      i_ += 2;
      // An ignorable destination: readers that do not know it leave the whole group out. Only the
      // Unicode twin of a \upr group is body text.
      if (at_group_start && !(at(i_) == '\\' && word_at(i_ + 1) == "ud")) state().skip = true;
      group_start_ = at_group_start;
      return true;
    }
    if (!is_letter(next)) {
      i_ += 2;
      if (consume_fallback()) return true;
      if (next == '\\' || next == '{' || next == '}') text(next);
      if (next == '~') text(U'\u00A0');
      return true;
    }
    std::size_t k = i_ + 1;
    std::string word;
    while (k < s_.size() && is_letter(s_[k])) word += static_cast<char>(s_[k++]);
    std::optional<std::int64_t> parameter;
    bool negative = at(k) == '-' && is_digit(at(k + 1));
    if (negative) ++k;
    if (is_digit(at(k))) {
      std::int64_t value = 0;
      while (k < s_.size() && is_digit(s_[k])) {
        if (value < 10'000'000'000LL) value = value * 10 + static_cast<std::int64_t>(s_[k] - '0');
        ++k;
      }
      parameter = negative ? -value : value;
    }
    if (at(k) == ' ') ++k;
    i_ = k;
    word_control(word, parameter, at_group_start);
    return true;
  }

  std::string word_at(std::size_t k) const {
    std::string word;
    while (k < s_.size() && is_letter(s_[k])) word += static_cast<char>(s_[k++]);
    return word;
  }

  void word_control(const std::string& word, std::optional<std::int64_t> parameter, bool at_group_start) {
    if (word == "bin") {
      // Raw bytes follow: never read as syntax or text.
      std::int64_t length = parameter.value_or(0);
      if (length > 0) i_ = std::min<std::size_t>(s_.size(), i_ + static_cast<std::size_t>(length));
      return;
    }
    if (word == "u" && parameter) {
      unicode(*parameter);
      return;
    }
    if (consume_fallback()) return;
    if (word != "ud" && is_skipped_destination(word)) {
      flush_bytes();
      state().skip = true;
      if (word == "fonttbl") state().font_table = true;
      if (word == "object") state().object = true;
      return;
    }
    // The text an object shows in its place (its last rendering) is part of the document's text.
    if (word == "result" && at_group_start && state().object) {
      state().skip = false;
      state().object = false;
      return;
    }
    if (auto symbol = symbol_word(word)) {
      text(*symbol);
      return;
    }
    if (word == "ud" && at_group_start) {
      state().skip = false;
      return;
    }
    if (word == "uc") {
      if (parameter && *parameter >= 0 && *parameter <= 255) state().uc = static_cast<int>(*parameter);
      return;
    }
    if (word == "v") {
      flush_bytes();
      state().hidden = parameter.value_or(1) != 0;
      return;
    }
    if (word == "plain") {
      flush_bytes();
      state().hidden = false;
      return;
    }
    if (word == "f" && parameter) {
      flush_bytes();
      if (state().font_table) {
        defining_font_ = static_cast<int>(*parameter);
        fonts_.try_emplace(*defining_font_);
      } else {
        state().font = static_cast<int>(*parameter);
      }
      return;
    }
    if ((word == "fcharset" || word == "cpg") && parameter && state().font_table && defining_font_) {
      FontInfo& font = fonts_[*defining_font_];
      if (word == "cpg" && *parameter > 0) font.code_page = static_cast<int>(*parameter);
      if (word == "fcharset" && !font.code_page) font.code_page = charset_code_page(static_cast<int>(*parameter));
      return;
    }
    if (word == "ansicpg" && parameter && *parameter > 0) document_code_page_ = static_cast<int>(*parameter);
    if (word == "mac") document_code_page_ = 10000;
    if (word == "pc") document_code_page_ = 437;
    if (word == "pca") document_code_page_ = 850;
    if (word == "deff" && parameter) default_font_ = static_cast<int>(*parameter);
    if (word == "par" || word == "line" || word == "page") text(U'\n');
    if (word == "tab") text(U'\t');
  }

  void unicode(std::int64_t parameter) {
    flush_bytes();
    fallback_left_ = state().uc;
    if (parameter < -32768 || parameter > 65535) {
      high_surrogate_.reset();
      return;
    }
    char32_t unit = static_cast<char32_t>(parameter < 0 ? parameter + 65536 : parameter);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate_ = unit;
      return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (high_surrogate_ && emitting())
        append_utf8(out_, 0x10000 + ((*high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00));
      high_surrogate_.reset();
      return;
    }
    high_surrogate_.reset();
    if (emitting()) append_utf8(out_, unit);
  }

  std::u32string s_;
  std::size_t i_ = 0;
  std::string out_;
  static constexpr std::size_t kMaxDepth = 1024;
  std::vector<GroupState> stack_;
  std::size_t unrecorded_depth_ = 0;
  bool group_start_ = false;
  int fallback_left_ = 0;
  std::optional<char32_t> high_surrogate_;
  std::string bytes_;  // \'xx bytes waiting to be decoded together (double-byte code pages)
  int document_code_page_ = 1252;
  std::optional<int> default_font_;
  std::optional<int> defining_font_;
  std::map<int, FontInfo> fonts_;
};

}  // namespace

std::string rtf_to_plain_text(std::string_view rtf) { return RtfReader(rtf).run(); }

}  // namespace vexlo
