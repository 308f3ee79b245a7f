#include "storage/search_key.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace vexlo::search_key {

namespace {

bool is_marker(char c) { return c >= kGroupOpen && c <= kEscape; }

bool has_marker(std::string_view text) { return std::any_of(text.begin(), text.end(), is_marker); }

// Shift-and over a term of at most 64 bytes: bit i of the state says that the term's first i + 1
// bytes end at the byte just read.
class ShortTerm {
 public:
  using State = std::uint64_t;
  explicit ShortTerm(std::string_view term) : last_(std::uint64_t{1} << (term.size() - 1)) {
    for (std::size_t i = 0; i < term.size(); ++i) masks_[static_cast<unsigned char>(term[i])] |= std::uint64_t{1} << i;
  }
  State start() const { return 0; }
  bool step(State& s, char c) const {
    s = ((s << 1) | 1) & masks_[static_cast<unsigned char>(c)];
    return (s & last_) != 0;
  }
  void merge(State& into, const State& s) const { into |= s; }

 private:
  std::array<std::uint64_t, 256> masks_{};
  std::uint64_t last_;
};

// The same for longer terms: the lengths of the term's beginnings that end at the byte just read.
class LongTerm {
 public:
  using State = std::vector<std::size_t>;
  explicit LongTerm(std::string_view term) : term_(term) {}
  State start() const { return {}; }
  bool step(State& s, char c) const {
    State next;
    if (term_[0] == c) next.push_back(1);
    for (std::size_t n : s) {
      if (term_[n] == c) next.push_back(n + 1);
    }
    s = std::move(next);
    return !s.empty() && s.back() == term_.size();
  }
  void merge(State& into, const State& s) const {
    State out;
    std::set_union(into.begin(), into.end(), s.begin(), s.end(), std::back_inserter(out));
    into = std::move(out);
  }

 private:
  std::string_view term_;
};

// Reads the key once; at a group every choice goes on from the state before it, and the states
// after them join.
template <class Matcher>
bool walk(std::string_view key, const Matcher& m) {
  typename Matcher::State state = m.start(), before = m.start(), after = m.start(), choice = m.start();
  bool in_group = false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c == kGroupOpen) {
      before = state;
      after = m.start();
      choice = before;
      in_group = true;
      continue;
    }
    if (c == kGroupNext || c == kGroupClose) {
      if (!in_group) continue;
      m.merge(after, choice);
      if (c == kGroupNext) {
        choice = before;
      } else {
        state = after;
        in_group = false;
      }
      continue;
    }
    if (c == kEscape && i + 1 < key.size()) c = key[++i];
    if (m.step(in_group ? choice : state, c)) return true;
  }
  return false;
}

// The same walk for a term of at most 64 bytes, in one state word. Outside a group, where no
// beginning of the term is under way, the bytes up to the last term-length before the next group
// are passed over: a match within them would hold no other choice than the first, and the first
// reading was searched already. Only for keys without escapes, whose groups memchr finds.
bool walk_short(std::string_view key, const ShortTerm& m, std::size_t term_size) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t n = key.size();
  std::uint64_t state = 0, before = 0, after = 0, choice = 0;
  bool in_group = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!in_group && state == 0) {
      const void* next = std::memchr(p + i, kGroupOpen, n - i);
      if (!next) return false;
      const std::size_t group = static_cast<std::size_t>(static_cast<const unsigned char*>(next) - p);
      if (group > i + term_size) i = group - term_size;
    }
    const unsigned char c = p[i];
    if (c > static_cast<unsigned char>(kEscape)) {
      if (m.step(in_group ? choice : state, static_cast<char>(c))) return true;
    } else if (c == static_cast<unsigned char>(kGroupOpen)) {
      before = choice = state;
      after = 0;
      in_group = true;
    } else if (in_group && (c == static_cast<unsigned char>(kGroupNext) || c == static_cast<unsigned char>(kGroupClose))) {
      after |= choice;
      if (c == static_cast<unsigned char>(kGroupNext)) {
        choice = before;
      } else {
        state = after;
        in_group = false;
      }
    } else if (c != static_cast<unsigned char>(kGroupNext) && c != static_cast<unsigned char>(kGroupClose)) {
      if (m.step(in_group ? choice : state, static_cast<char>(c))) return true;
    }  // a separator outside a group is passed over, as the full walk does
  }
  return false;
}

// A key read into its parts: a run of literal text has one choice, a group several.
std::vector<std::vector<std::string>> parts_of(std::string_view key) {
  std::vector<std::vector<std::string>> parts;
  bool in_group = false, literal_open = false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c == kGroupOpen) {
      parts.push_back({std::string()});
      in_group = true;
      literal_open = false;
      continue;
    }
    if (c == kGroupNext || c == kGroupClose) {
      if (in_group && c == kGroupNext) parts.back().emplace_back();
      if (c == kGroupClose) in_group = false;
      continue;
    }
    if (c == kEscape && i + 1 < key.size()) c = key[++i];
    if (!in_group && !literal_open) {
      parts.push_back({std::string()});
      literal_open = true;
    }
    parts.back().back() += c;
  }
  return parts;
}

void add_distinct(std::vector<std::string>& set, std::string value) {
  if (std::find(set.begin(), set.end(), value) == set.end()) set.push_back(std::move(value));
}

}  // namespace

bool contains_bytes(std::string_view haystack, std::string_view needle) {
#ifdef _WIN32  // no memmem in the Windows C library
  return haystack.find(needle) != std::string_view::npos;
#else
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
#endif
}

void append_literal(std::string& key, std::string_view text) {
  for (char c : text) {
    if (is_marker(c)) key += kEscape;
    key += c;
  }
}

void append_choices(std::string& key, const std::vector<std::string_view>& choices) {
  if (choices.size() == 1) {
    append_literal(key, choices.front());
    return;
  }
  for (std::size_t i = 0; i < choices.size(); ++i) {
    key += i == 0 ? kGroupOpen : kGroupNext;
    key += choices[i];
  }
  key += kGroupClose;
}

bool contains_quickly(std::string_view key, std::string_view term) {
  if (term.empty()) return true;
  // A term without marker bytes found in the key's bytes lies within a literal run or one reading.
  return !has_marker(term) && contains_bytes(key, term);
}

bool contains(std::string_view key, std::string_view term) {
  if (contains_quickly(key, term)) return true;
  // Without groups the bytes alone decide.
  if (!has_marker(term) && key.find(kGroupOpen) == std::string_view::npos) return false;
  if (term.size() > 64) return walk(key, LongTerm(term));
  // Keys with escapes (texts with control characters) take the full walk.
  if (key.find(kEscape) != std::string_view::npos) return walk(key, ShortTerm(term));
  return walk_short(key, ShortTerm(term), term.size());
}

std::string first_reading(std::string_view key) {
  std::string out;
  for (const auto& p : parts_of(key)) out += p.front();
  return out;
}

std::string gram_text(std::string_view key) {
  const auto parts = parts_of(key);
  std::string out;
  for (const auto& p : parts) out += p.front();
  const bool has_groups = std::any_of(parts.begin(), parts.end(), [](const auto& p) { return p.size() > 1; });
  if (!has_groups) return out;
  // The last (first) two bytes of the readings that end (start) at each part boundary.
  const std::size_t n = parts.size();
  std::vector<std::vector<std::string>> tails(n + 1), heads(n + 1);
  tails[0] = {""};
  for (std::size_t k = 0; k < n; ++k) {
    for (const std::string& t : tails[k]) {
      for (const std::string& choice : parts[k]) {
        std::string joined = t + choice;
        add_distinct(tails[k + 1], joined.substr(joined.size() > 2 ? joined.size() - 2 : 0));
      }
    }
  }
  heads[n] = {""};
  for (std::size_t k = n; k-- > 0;) {
    for (const std::string& choice : parts[k]) {
      for (const std::string& h : heads[k + 1]) add_distinct(heads[k], (choice + h).substr(0, 2));
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t c = 1; c < parts[k].size(); ++c) {
      for (const std::string& t : tails[k]) {
        for (const std::string& h : heads[k + 1]) {
          out += '\n';
          out += t;
          out += parts[k][c];
          out += h;
        }
      }
    }
  }
  return out;
}

}  // namespace vexlo::search_key
