// The compact text of command results. nlohmann's writer decodes every byte of every string to check
// it while escaping; a history page of long entries is about a megabyte of text, and that took most of
// the time of a search answer. Here strings are checked and copied in runs between the few bytes that
// need escaping; anything else is written by nlohmann, and the output is the same byte for byte.
#include <fmt/format.h>

#include <bit>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/compact_json.hpp"
#include "core/ui_records.hpp"
#include "util/text_case.hpp"

namespace vexlo {

namespace {

std::uint64_t word_at(std::string_view text, std::size_t pos) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + pos, 8);
  return word;
}

// Whether a byte of the ASCII word is below 0x20, '"' or '\\'.
bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const auto has_zero = [&](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below_space = (word - 0x20 * kOnes) & ~word & kHighs;
  return (below_space | has_zero(word ^ ('"' * kOnes)) | has_zero(word ^ ('\\' * kOnes))) != 0;
}

template <class Out>
void append_escape(unsigned char c, Out& out) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default: out += fmt::format("\\u{:04x}", c); break;
  }
}

// One pass checks the UTF-8 and escapes; a string that is not UTF-8 is left to nlohmann, which
// writes U+FFFD for each bad sequence.
void append_string(std::string_view text, std::string& out) {
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::size_t start = out.size();
  out.push_back('"');
  std::size_t run = 0;  // the first byte not yet copied
  std::size_t i = 0;
  while (i < text.size()) {
    // Eight ASCII bytes at a time while none of them needs escaping.
    for (; i + 8 <= text.size(); i += 8) {
      const std::uint64_t word = word_at(text, i);
      if ((word & kHighs) != 0 || needs_escape(word)) break;
    }
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Sequence after sequence up to the next ASCII byte: none of them is escaped.
      do {
        const std::size_t len = utf8_sequence_length(text, i);
        if (len == 0) {
          out.resize(start);
          out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
          return;
        }
        i += len;
      } while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80);
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.substr(run, i - run));
    append_escape(c, out);
    run = ++i;
  }
  out.append(text.substr(run));
  out.push_back('"');
}

bool escaped(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The first byte at or after `i` that is below 0x20, '"' or '\\' (the text's size when none is): sixteen
// bytes at a time where the processor can, then eight.
std::size_t next_escaped(std::string_view text, std::size_t i) {
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // A byte is at least 0x20 where the unsigned maximum of it and 0x20 is itself.
    const __m128i printable = _mm_cmpeq_epi8(_mm_max_epu8(bytes, space), bytes);
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
    const unsigned below_space = ~static_cast<unsigned>(_mm_movemask_epi8(printable)) & 0xffffu;
    const unsigned found = below_space | static_cast<unsigned>(_mm_movemask_epi8(special));
    if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found));
  }
#endif
  while (i < text.size()) {
    for (; i + 8 <= text.size() && !needs_escape(word_at(text, i)); i += 8) {
    }
    for (const std::size_t end = std::min(text.size(), i + 8); i < end; ++i) {
      if (escaped(static_cast<unsigned char>(text[i]))) return i;
    }
  }
  return text.size();
}

// The same text for a string already known to be valid UTF-8 (a text read from the database): only the
// bytes below 0x20, '"' and '\\' are looked at, and the runs between them are copied whole.
template <class Out>
void append_valid_string(std::string_view text, Out& out) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = next_escaped(text, 0); i < text.size(); i = next_escaped(text, run)) {
    out.append(text.substr(run, i - run));
    append_escape(static_cast<unsigned char>(text[i]), out);
    run = i + 1;
  }
  out.append(text.substr(run));
  out.push_back('"');
}

template <class J>
void append_value(const J& value, std::string& out) {
  switch (value.type()) {
    case J::value_t::string: append_string(value.template get_ref<const std::string&>(), out); return;
    case J::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_string(it.key(), out);
        out.push_back(':');
        append_value(it.value(), out);
      }
      out.push_back('}');
      return;
    }
    case J::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        append_value(item, out);
      }
      out.push_back(']');
      return;
    }
    default: out += value.dump(-1, ' ', false, J::error_handler_t::replace); return;
  }
}

// At least the length of the value's compact text: a string byte takes at most six (an escape), a
// number or a literal at most 32.
template <class J>
std::size_t compact_length_bound(const J& value) {
  switch (value.type()) {
    case J::value_t::string: return 6 * value.template get_ref<const std::string&>().size() + 2;
    case J::value_t::object: {
      std::size_t total = 2;
      for (auto it = value.begin(); it != value.end(); ++it)
        total += 6 * it.key().size() + 4 + compact_length_bound(it.value());
      return total;
    }
    case J::value_t::array: {
      std::size_t total = 2;
      for (const auto& item : value) total += 1 + compact_length_bound(item);
      return total;
    }
    default: return 32;
  }
}

template <class J>
std::string compact(const J& value) {
  std::string out;
  append_value(value, out);
  return out;
}

}  // namespace

void append_json_string(std::string_view text, std::string& out) { append_string(text, out); }
void append_valid_json_string(std::string_view text, TextPieces& out) { append_valid_string(text, out); }

std::string to_compact_json(const OrderedJson& value) { return compact(value); }
std::string to_compact_json(const Json& value) { return compact(value); }

std::string to_compact_json_in_place(const OrderedJson& value) {
  std::string out;
  out.reserve(compact_length_bound(value));
  append_value(value, out);
  return out;
}

}  // namespace vexlo
