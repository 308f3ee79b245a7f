#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <random>

#include "storage/search_index.hpp"
#include "storage/search_key.hpp"

namespace vexlo {
namespace {

// a|bc, then d and a literal 0x01, then e, then f|g (the page's tests use the same key).
const std::string kKey = "\x01" "a\x02" "bc\x03" "d\x04\x01" "e\x01" "f\x02" "g\x03";

// Every reading of a key, taking one choice of each group.
std::vector<std::string> readings_of(const std::vector<std::vector<std::string>>& parts) {
  std::vector<std::string> out{""};
  for (const auto& choices : parts) {
    std::vector<std::string> next;
    for (const auto& head : out)
      for (const auto& c : choices) next.push_back(head + c);
    out = std::move(next);
  }
  return out;
}

TEST(SearchKey, ATermLiesWithinOneReading) {
  const std::pair<std::string, bool> cases[] = {
      {"ad", true},          {"bcd", true}, {"cd\x01" "ef", true}, {"d\x01" "eg", true},
      {"abc", false},        {"ag", false}, {"\x04", false},        {"", true},
  };
  for (const auto& [term, expected] : cases) EXPECT_EQ(search_key::contains(kKey, term), expected) << term;
  // A term without a letter still takes a reading written otherwise (欸: ai, ê).
  std::string key = "，";
  search_key::append_choices(key, {"ai", "ê"});
  EXPECT_TRUE(search_key::contains(key, "，ê"));
  EXPECT_FALSE(search_key::contains(key, "ê，"));
}

TEST(SearchKey, AnswersAsATestOfEveryReadingOnRandomKeys) {
  // Keys of groups side by side, and keys of long literal runs (with bytes no reading holds) between
  // a few groups, where the test reads only the bytes near each group.
  struct Shape {
    int units;           // characters of the key
    unsigned group_in;   // one character in this many has several readings
    const char* term_bytes;
  };
  const Shape shapes[] = {{12, 1, "abc"}, {60, 6, "abc1"}, {60, 10, "ab12"}};
  const char* choices[] = {"a", "ab", "ba", "b", "abc", "c"};
  const char* literals[] = {"a", "b", "c", "1", "2"};
  std::mt19937 rng(7);
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 400; ++round) {
      std::string key;
      std::vector<std::vector<std::string>> parts;
      int groups = 0;
      for (int unit = 0, n = 1 + static_cast<int>(rng() % shape.units); unit < n; ++unit) {
        std::vector<std::string_view> group;
        if (groups < 6 && rng() % shape.group_in == 0) {
          for (int c = 0, k = 1 + static_cast<int>(rng() % 3); c < k; ++c) group.push_back(choices[rng() % 6]);
          groups += group.size() > 1;
        } else {
          group.push_back(literals[rng() % 5]);
        }
        search_key::append_choices(key, group);
        parts.emplace_back(group.begin(), group.end());
      }
      std::string term;
      const std::string_view bytes = shape.term_bytes;
      for (int i = 0, n = 1 + static_cast<int>(rng() % 6); i < n; ++i) term += bytes[rng() % bytes.size()];
      bool expected = false;
      for (const std::string& reading : readings_of(parts)) expected = expected || reading.find(term) != std::string::npos;
      EXPECT_EQ(search_key::contains(key, term), expected) << term << " in " << key;
    }
  }
  // Keys of syllables, most with several readings as in Chinese text, long enough to be searched
  // many bytes at a time; terms of syllables run together, some begun or ended within one.
  const char* syllables[] = {"zhong", "guo", "an", "nan", "ge", "e", "ng", "yi", "qi", "hang", "chang", "n", "ao"};
  for (int round = 0; round < 3000; ++round) {
    std::string key;
    std::vector<std::vector<std::string>> parts;
    int groups = 0;
    for (int unit = 0, n = 1 + static_cast<int>(rng() % 40); unit < n; ++unit) {
      std::vector<std::string_view> group{syllables[rng() % 13]};
      if (groups < 6 && rng() % 3 == 0) {
        for (int c = 0, k = 1 + static_cast<int>(rng() % 2); c < k; ++c) group.push_back(syllables[rng() % 13]);
        ++groups;
      }
      search_key::append_choices(key, group);
      parts.emplace_back(group.begin(), group.end());
    }
    std::string term;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) term += syllables[rng() % 13];
    term = term.substr(rng() % 3 == 0 ? rng() % term.size() : 0);
    if (rng() % 3 == 0) term.resize(1 + rng() % term.size());
    bool expected = false;
    for (const std::string& reading : readings_of(parts)) expected = expected || reading.find(term) != std::string::npos;
    EXPECT_EQ(search_key::contains(key, term), expected) << term << " in " << key;
  }
}

TEST(SearchKey, BytesAreFoundAsAByteSearchFindsThem) {
  // Haystacks of a few letters, so that needles are found, or nearly, at every place: at the start, in
  // the middle and at the end of the sixteen-byte steps and of the text, and across the last step.
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string haystack, needle;
    for (int i = 0, n = static_cast<int>(rng() % 80); i < n; ++i) haystack += "ab\x01"[rng() % 3];
    if (rng() % 2 && !haystack.empty()) {
      const std::size_t at = rng() % haystack.size();
      needle = haystack.substr(at, 1 + rng() % 20);
      if (rng() % 2) needle.back() = needle.back() == 'a' ? 'b' : 'a';
    } else {
      for (int i = 0, n = 1 + static_cast<int>(rng() % 6); i < n; ++i) needle += "ab"[rng() % 2];
    }
    EXPECT_EQ(search_key::contains_bytes(haystack, needle), haystack.find(needle) != std::string::npos)
        << needle << " in " << haystack;
  }
  EXPECT_TRUE(search_key::contains_bytes("abc", ""));
  EXPECT_FALSE(search_key::contains_bytes("", "a"));
}

TEST(SearchKey, TermsLongerThanAStateWord) {
  const std::string run(70, 'x');
  const std::string key = run + "\x01" "q\x02" "y\x03";
  EXPECT_TRUE(search_key::contains(key, run + "y"));
  EXPECT_TRUE(search_key::contains(key, run.substr(1) + "q"));
  EXPECT_FALSE(search_key::contains(key, "x" + run));
}

// A key's parts, read back from its form (one part per literal byte).
std::vector<std::vector<std::string>> parts_of(const std::string& key) {
  std::vector<std::vector<std::string>> parts;
  bool in_group = false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c == search_key::kGroupOpen) parts.push_back({""}), in_group = true;
    else if (c == search_key::kGroupNext) parts.back().emplace_back();
    else if (c == search_key::kGroupClose) in_group = false;
    else if (in_group) parts.back().back() += c;
    else parts.push_back({std::string(1, c)});
  }
  return parts;
}

// Texts whose keys have groups side by side, one-letter readings and literal neighbours.
const char* const kGroupedTexts[] = {"长城", "长长的路", "银行a了", "x女阿长y", "重庆\n和了解", "é长", "行行出状元",
                                     "长城zhangcheng行长", "银行长城的行长"};

TEST(SearchKey, TheGramTextHoldsEveryShortPieceOfEveryReading) {
  for (const char* text : kGroupedTexts) {
    SearchKeys keys = compute_search_keys(text);
    for (const std::string& key : {keys.pinyin, keys.initials}) {
      const auto parts = parts_of(key);
      const std::string grams = search_key::gram_text(key);
      for (const std::string& reading : readings_of(parts)) {
        for (std::size_t at = 0; at < reading.size(); ++at) {
          if ((static_cast<unsigned char>(reading[at]) & 0xC0) == 0x80) continue;
          for (std::size_t len = 1; len <= 3 && at + len <= reading.size(); ++len) {
            EXPECT_NE(grams.find(reading.substr(at, len)), std::string::npos)
                << text << ": \"" << reading.substr(at, len) << "\" of " << reading;
          }
        }
      }
    }
  }
}

TEST(SearchKey, LetterPiecesAreTheRunsOfLettersOfEveryReading) {
  const std::vector<std::size_t> length_sets[] = {{3}, {5}, {5, 7}, {4, 5, 6, 7}};
  for (const auto& lengths : length_sets) {
    for (const char* text : kGroupedTexts) {
      SearchKeys keys = compute_search_keys(text);
      for (const std::string& key : {keys.pinyin, keys.initials}) {
        std::set<std::string> listed, expected;
        ASSERT_TRUE(search_key::each_letter_piece(key, lengths, [&](std::string_view p) { listed.emplace(p); }));
        for (const std::string& reading : readings_of(parts_of(key))) {
          for (const std::size_t length : lengths) {
            for (std::size_t at = 0; at + length <= reading.size(); ++at) {
              const std::string piece = reading.substr(at, length);
              if (std::all_of(piece.begin(), piece.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
                expected.insert(piece);
            }
          }
        }
        EXPECT_EQ(listed, expected) << text << ", pieces of " << lengths.back() << " letters";
      }
    }
  }
  // Characters of four one-letter readings side by side branch too often: the walk says so.
  std::string key;
  for (int i = 0; i < 40; ++i) search_key::append_choices(key, {"a", "b", "c", "d"});
  const std::size_t five[] = {5};
  EXPECT_FALSE(search_key::each_letter_piece(key, five, [](std::string_view) {}));
}

}  // namespace
}  // namespace vexlo
