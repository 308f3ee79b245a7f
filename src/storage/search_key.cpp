#include "storage/search_key.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "storage/pinyin_table.hpp"

namespace vexlo::search_key {

namespace {

// The bytes the readings of the table are written with ("ü" as "v" too, as keys write it).
const std::array<bool, 256>& reading_bytes() {
  static const std::array<bool, 256> bytes = [] {
    std::array<bool, 256> out{};
    for (std::size_t n = 1; n <= pinyin_table::reading_count(); ++n) {
      for (char c : pinyin_table::reading_by_number(n)) out[static_cast<unsigned char>(c)] = true;
    }
    out['v'] = true;
    return out;
  }();
  return bytes;
}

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
  // A step that starts no new match: only those under way go on.
  bool extend(State& s, char c) const {
    s = (s << 1) & masks_[static_cast<unsigned char>(c)];
    return (s & last_) != 0;
  }
  // The beginnings of the term, shorter than it and at most `longest` bytes, that the text before
  // `end` ends with, as a state (bit i: the first i + 1 bytes). Read backwards, a byte at a time,
  // until no longer beginning can still fit: in most text that is after a byte or two.
  State ending_at(const unsigned char* end, std::size_t longest) const {
    State open = longest >= 64 ? ~State{0} : (State{1} << longest) - 1;
    open &= last_ - 1;
    State found = 0;
    for (std::size_t k = 1; k <= longest && open != 0; ++k) {
      // Bit j - 1 stands for the first j bytes; the byte k back must be the term's byte j - k.
      open &= masks_[end[-static_cast<std::ptrdiff_t>(k)]] << (k - 1);
      found |= open & (State{1} << (k - 1));
      open &= ~(State{1} << (k - 1));
    }
    return found;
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

bool is_group_byte(unsigned char c) { return c >= 0x01 && c <= 0x03; }

// The places of a key where a run of bytes (a literal run or a choice of a group) ends, a group byte
// following, that may end with a beginning of the term (shorter than it): the run's last byte, two or
// three bytes are those a beginning ends with. Found 64 places at a time, with SSE2 16 at once. A
// match that crosses a group byte starts in a run ending at such a place; in Chinese text few runs
// end with the last bytes of a term's beginning, so most of the key is never read byte by byte.
class RunEnds {
 public:
  RunEnds(const unsigned char* p, std::size_t n, std::string_view term, const ShortTerm& m)
      : p_(p), n_(n), m_(m), longest_(term.size() - 1) {
    for (std::size_t j = 1; j <= longest_; ++j) {
      const auto at = [&](std::size_t k) { return static_cast<unsigned char>(term[k]); };
      const unsigned char second = j >= 2 ? at(j - 2) : 0, third = j >= 3 ? at(j - 3) : 0;
      const Tail tail{at(j - 1), second, third, static_cast<int>(std::min<std::size_t>(j, 3))};
      if (std::find(tails_.begin(), tails_.begin() + tail_count_, tail) != tails_.begin() + tail_count_) continue;
      tails_[tail_count_++] = tail;
#ifdef __SSE2__
      vectors_[tail_count_ - 1] = {_mm_set1_epi8(static_cast<char>(tail.last)), _mm_set1_epi8(static_cast<char>(second)),
                                   _mm_set1_epi8(static_cast<char>(third))};
#endif
    }
    load(0);
  }
  // The first at or after `from`, or the key's size.
  std::size_t next(std::size_t from) {
    while (from < n_) {
      if (from < base_ || from >= base_ + 64) load(from);
      const std::uint64_t ahead = bits_ >> (from - base_);
      if (ahead != 0) return from + static_cast<std::size_t>(__builtin_ctzll(ahead));
      from = base_ + 64;
    }
    return n_;
  }

 private:
  struct Tail {
    unsigned char last, second, third;  // a beginning's last bytes, from the end
    int bytes;                          // how many of them it has (1 to 3)
    bool operator==(const Tail&) const = default;
  };

  void load(std::size_t from) {
    base_ = from;
    bits_ = 0;
    std::size_t k = 0;
#ifdef __SSE2__
    const __m128i one = _mm_set1_epi8(1), two = _mm_set1_epi8(2), zero = _mm_setzero_si128();
    for (; k < 64 && from + k >= 3 && from + k + 16 <= n_; k += 16) {
      const unsigned char* at = p_ + from + k;
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      // Group bytes are 1 to 3: less one, at most 2 unsigned.
      const __m128i group = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(here, one), two), zero);
      if (_mm_movemask_epi8(group) == 0) continue;
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
      const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 2));
      const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 3));
      __m128i any = zero;
      for (std::size_t t = 0; t < tail_count_; ++t) {
        const Vectors& v = vectors_[t];
        __m128i same = _mm_cmpeq_epi8(b1, v.last);
        if (tails_[t].bytes >= 2) same = _mm_and_si128(same, _mm_cmpeq_epi8(b2, v.second));
        if (tails_[t].bytes >= 3) same = _mm_and_si128(same, _mm_cmpeq_epi8(b3, v.third));
        any = _mm_or_si128(any, same);
      }
      bits_ |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(group, any)))} << k;
    }
#endif
    // Near the key's ends, a place at a time.
    for (; k < 64 && from + k < n_; ++k) {
      const std::size_t x = from + k;
      if (is_group_byte(p_[x]) && m_.ending_at(p_ + x, std::min(x, longest_)) != 0) bits_ |= std::uint64_t{1} << k;
    }
  }

  const unsigned char* p_;
  std::size_t n_;
  const ShortTerm& m_;
  std::size_t longest_;
  std::array<Tail, 64> tails_{};
  std::size_t tail_count_ = 0;
#ifdef __SSE2__
  struct Vectors {
    __m128i last, second, third;
  };
  std::array<Vectors, 64> vectors_;
#endif
  std::size_t base_ = 0;
  std::uint64_t bits_ = 0;
};

// The same walk for a term of 2 to 64 bytes without group bytes, in one state word, for keys without
// escapes (so without separators outside groups). A match that lies in one run of bytes (a literal
// run or one choice) was found by the byte search already, so every match still to be found crosses a
// group byte. While no match is under way the walk goes from one run end that begins one to the next
// (RunEnds finds those that may); from there it reads byte by byte while one is under way.
bool walk_short(std::string_view key, const ShortTerm& m, std::string_view term) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t n = key.size(), term_size = term.size();
  constexpr auto open_byte = static_cast<unsigned char>(kGroupOpen);
  constexpr auto next_byte = static_cast<unsigned char>(kGroupNext);
  constexpr auto close_byte = static_cast<unsigned char>(kGroupClose);
  RunEnds ends(p, n, term, m);
  bool skipping = true;     // false once a stray group byte was met: every byte is read from there
  std::uint64_t state = 0;  // the matches under way, all of them through a group
  std::size_t i = 0;
  // The rest of a group from `from`: every choice goes on from the state before it, and the states
  // after them join (`after`: those of the choices before `from`).
  auto read_group = [&](std::size_t from, std::uint64_t before, std::uint64_t after) {
    std::uint64_t choice = before;
    for (i = from; i < n; ++i) {
      const unsigned char c = p[i];
      if (c == next_byte || c == close_byte) {
        after |= choice;
        choice = before;
        if (c == close_byte) break;
      } else if (c == open_byte) {
        break;  // an unclosed group ends where the next one starts
      } else if (m.step(choice, static_cast<char>(c))) {
        return true;
      }
    }
    if (i < n && p[i] == close_byte) {
      state = after;
      ++i;
    } else {
      state = after | choice;
    }
    return false;
  };
  // Whether a match begun in the run ending at `end` may go on past it: a byte that can come next
  // carries it on. A choice goes on after its group (no other choice of it), a literal run into any
  // choice of the group that follows. True when unsure: the walk then reads the bytes.
  auto may_go_on_into_group = [&](std::size_t open, std::uint64_t begun) {
    for (std::size_t at = open + 1; at < n;) {
      std::uint64_t s = begun;
      if (is_group_byte(p[at]) || m.extend(s, static_cast<char>(p[at])) || s != 0) return true;
      while (at < n && !is_group_byte(p[at])) ++at;
      if (at == n || p[at] != next_byte) return false;
      ++at;
    }
    return false;
  };
  auto may_go_on = [&](std::size_t end, std::uint64_t begun) {
    if (p[end] == open_byte) return may_go_on_into_group(end, begun);
    std::size_t close = end;
    while (close < n && p[close] != close_byte) {
      if (p[close] == open_byte) return true;
      ++close;
    }
    if (close + 1 >= n) return false;
    const unsigned char c = p[close + 1];
    if (c == open_byte) return may_go_on_into_group(close + 1, begun);
    std::uint64_t s = begun;
    return is_group_byte(c) || m.extend(s, static_cast<char>(c)) || s != 0;
  };
  while (i < n) {
    if (state == 0 && skipping) {
      // The next run end that does end with a beginning of the term. Group bytes stop the look back
      // (none is in the term), so it reads no further than the run's start.
      std::size_t end = ends.next(i);
      std::uint64_t begun = 0;
      while (end < n) {
        begun = m.ending_at(p + end, std::min(end, term_size - 1));
        if (begun != 0 && may_go_on(end, begun)) break;
        end = ends.next(end + 1);
      }
      if (end == n) return false;
      if (p[end] == open_byte) {  // a literal run before a group
        if (read_group(end + 1, begun, 0)) return true;
        continue;
      }
      // A choice ends there, the first of its group to begin a match: the group must be open.
      std::size_t back = end;
      while (back > 0 && (!is_group_byte(p[back - 1]) || p[back - 1] == next_byte)) --back;
      if (back == 0 || p[back - 1] != open_byte) {
        skipping = false;  // a stray group byte in a literal run: every byte is read from here on
        continue;
      }
      if (p[end] == close_byte) {
        state = begun;
        i = end + 1;
      } else if (read_group(end + 1, 0, begun)) {
        return true;
      }
      continue;
    }
    // A literal run read on from matches under way, up to the next group.
    const void* next = std::memchr(p + i, kGroupOpen, n - i);
    const std::size_t group = next ? static_cast<std::size_t>(static_cast<const unsigned char*>(next) - p) : n;
    std::size_t at = i;
    for (; state != 0 && at < group; ++at) {
      if (m.extend(state, static_cast<char>(p[at]))) return true;
    }
    if (state == 0 && skipping) {
      i = at;
      continue;
    }
    if (!next) return false;
    // And the matches that start in the run and reach the group.
    state |= m.ending_at(p + group, std::min(group - i, term_size - 1));
    if (read_group(group + 1, state, 0)) return true;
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

using Parts = std::vector<std::vector<std::string>>;

bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

// Reads on from a piece of `have` letters through `rest` (what is left of a choice), then through
// each choice of the parts from `next` on, until the piece has the longest length or a byte is not a
// letter; the piece is told at each length asked for (bit n of `lengths`: n letters). Each branch into
// a choice takes one of `branches`; none left, the walk stops.
template <class Emit>
void read_letters_on(const Parts& parts, std::size_t next, std::string_view rest, char* piece, std::size_t have,
                     std::uint64_t lengths, std::size_t longest, Emit& emit, std::size_t& branches) {
  for (char c : rest) {
    if (!is_letter(c)) return;
    piece[have++] = c;
    if (lengths >> have & 1) emit(std::string_view(piece, have));
    if (have == longest) return;
  }
  if (next >= parts.size()) return;
  for (const std::string& choice : parts[next]) {
    if (branches == 0) return;
    --branches;
    read_letters_on(parts, next + 1, choice, piece, have, lengths, longest, emit, branches);
  }
}

// Pieces read through more choices than this from one place, or per byte of the key, are too many:
// only runs of characters with several readings each have them, most unlike text.
constexpr std::size_t kMaxBranchesPerStart = 512;
constexpr std::size_t kBranchesPerKeyByte = 8;

void add_distinct(std::vector<std::string>& set, std::string value) {
  if (std::find(set.begin(), set.end(), value) == set.end()) set.push_back(std::move(value));
}

}  // namespace

bool contains_bytes(std::string_view haystack, std::string_view needle) {
  const std::size_t n = haystack.size(), m = needle.size();
  std::size_t from = 0;
#ifdef __SSE2__
  // Sixteen places at a time, each kept only when the needle's first and last bytes are both there:
  // in keys of letters a needle of a few letters is a few bytes apart from another place to shift to,
  // so a byte-wise search takes several steps every few bytes.
  if (m >= 2 && m <= n) {
    const auto* h = reinterpret_cast<const unsigned char*>(haystack.data());
    const __m128i first = _mm_set1_epi8(needle.front()), last = _mm_set1_epi8(needle.back());
    for (; from + m - 1 + 16 <= n; from += 16) {
      const __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + from));
      const __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + from + m - 1));
      auto places = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_first, first), _mm_cmpeq_epi8(at_last, last))));
      for (; places != 0; places &= places - 1) {
        if (std::memcmp(h + from + __builtin_ctz(places) + 1, needle.data() + 1, m - 2) == 0) return true;
      }
    }
  }
#endif
  const std::string_view rest = haystack.substr(std::min(from, n));
#ifdef _WIN32  // no memmem in the Windows C library
  return rest.find(needle) != std::string_view::npos;
#else
  return memmem(rest.data(), rest.size(), needle.data(), needle.size()) != nullptr;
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
  return contains_quickly(key, term) || contains_slowly(key, term);
}

bool contains_slowly(std::string_view key, std::string_view term) {
  if (term.empty()) return true;
  if (!has_marker(term)) {
    // Without groups the bytes alone decide; so they do for a term that shares no byte with any
    // reading (Chinese characters, digits, punctuation): it cannot take a choice of a group.
    if (key.find(kGroupOpen) == std::string_view::npos) return false;
    const auto& in_readings = reading_bytes();
    if (std::none_of(term.begin(), term.end(), [&](char c) { return in_readings[static_cast<unsigned char>(c)]; }))
      return false;
  }
  if (term.size() > 64) return walk(key, LongTerm(term));
  // Keys with escapes (texts with control characters), and terms with group bytes, take the full walk.
  if (has_marker(term) || key.find(kEscape) != std::string_view::npos) return walk(key, ShortTerm(term));
  // A term of one byte lies within one run if anywhere.
  if (term.size() < 2) return false;
  const ShortTerm m(term);
  return walk_short(key, m, term);
}

std::string first_reading(std::string_view key) {
  std::string out;
  for (const auto& p : parts_of(key)) out += p.front();
  return out;
}

bool each_letter_piece(std::string_view key, std::span<const std::size_t> lengths,
                       const std::function<void(std::string_view)>& emit) {
  std::uint64_t wanted = 0;
  std::size_t longest = 0;
  for (std::size_t n : lengths) {
    if (n == 0 || n > 63) continue;
    wanted |= std::uint64_t{1} << n;
    longest = std::max(longest, n);
  }
  if (longest == 0) return true;
  const Parts parts = parts_of(key);
  std::vector<char> piece(longest);
  std::size_t budget = kBranchesPerKeyByte * key.size() + kMaxBranchesPerStart;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    for (const std::string& choice : parts[k]) {
      for (std::size_t at = 0; at < choice.size(); ++at) {
        if (!is_letter(choice[at])) continue;
        std::size_t branches = std::min(kMaxBranchesPerStart, budget);
        const std::size_t had = branches;
        read_letters_on(parts, k + 1, std::string_view(choice).substr(at), piece.data(), 0, wanted, longest, emit,
                        branches);
        if (branches == 0) return false;
        budget -= had - branches;
      }
    }
  }
  return true;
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
