#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <span>
#include <random>

#include "storage/database.hpp"
#include "storage/search_grams.hpp"
#include "storage/search_index.hpp"
#include "storage/search_key.hpp"
#include "storage/search_signature.hpp"

namespace vexlo {
namespace {

// One reading of a key, each group's choice drawn at random.
std::string random_reading(std::string_view key, std::mt19937& rng) {
  std::string out;
  std::vector<std::string> choices;
  for (char c : key) {
    if (c == search_key::kGroupOpen || c == search_key::kGroupNext) {
      if (c == search_key::kGroupOpen) choices.clear();
      choices.emplace_back();
    } else if (c == search_key::kGroupClose) {
      out += choices[rng() % choices.size()];
      choices.clear();
    } else {
      (choices.empty() ? out : choices.back()) += c;
    }
  }
  return out;
}

class SearchSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened);
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db_->execute_batch("ATTACH ':memory:' AS grams;\n" + std::string(kSignatureTables)));
  }

  void store(std::int64_t id, const std::optional<std::string>& signature) {
    ASSERT_TRUE(store_letter_signature(*db_, id, signature));
  }

  // What the search asks of a row's signature for the search's terms: given the signature, and read
  // from the index's table by the row's id, the answers are the same.
  bool admits(const std::optional<std::string>& signature, const std::vector<std::string>& terms) {
    store(1, signature);
    const bool given = !signature || signature_admits(*signature, search_terms_argument(terms));
    const bool read = !signature || StoredSignatures(*db_, search_terms_argument(terms)).admits_row(1);
    EXPECT_EQ(given, read) << terms.front();
    return given;
  }

  std::optional<Database> db_;
};

TEST_F(SearchSignature, AdmitsEveryTermFoundInAReadingAndRejectsOthers) {
  // 银行长城的行长 (行: hang, xing; 长: chang, zhang; 的: de, di) with Latin text beside it.
  const std::string text = "银行长城的行长 Quarter REPORT 绿色";
  const auto signature = letter_signature(compute_search_keys(text));
  ASSERT_TRUE(signature);
  const struct {
    std::vector<std::string> terms;
    bool admitted;
  } cases[] = {
      {{"yinhangchangcheng"}, true},
      {{"yinxingzhangcheng"}, true},
      {{"chengdixinzhang"}, false},  // 行 is never xin
      {{"chengdexingzhang"}, true},
      {{"yhzcdxc"}, true},          // initials through the groups
      {{"quarterreport"}, false},   // a term never reaches across the space
      {{"quarter", "report"}, true},
      {{"quarter", "revenue"}, false},
      {{"lüse"}, true},  // its runs of letters are too short: it narrows nothing
      {{"lvsede"}, false},
      {{"lüchangcheng"}, true},  // by the runs of T, after the "ü" (a row may hold "ü" as it stands)
      {{"zhongwen"}, false},
      {{"zho"}, true},  // shorter than a run
      {{"报告"}, true},
      // Runs of four and six letters, through other readings than the first.
      {{"dixi"}, true},
      {{"gzha"}, true},
      {{"yize"}, false},
      {{"dixing"}, true},
      {{"dexinz"}, false},
      {{"repo"}, true},
      {{"yhzc"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admits(signature, c.terms), c.admitted) << c.terms.front();
  }
  // A row without a signature is admitted.
  EXPECT_TRUE(admits(std::nullopt, {"zhongwen"}));
}

TEST_F(SearchSignature, TellsALongTermApartByTheRunsPastItsFirstWords) {
  // The row holds the term's first words (长城的说: changchengdeshuo), and lacks only runs of its end.
  const auto signature = letter_signature(compute_search_keys("银行长城的说法很多，长城的行长"));
  ASSERT_TRUE(signature);
  EXPECT_TRUE(admits(signature, {"changchengdeshuo"}));
  EXPECT_FALSE(admits(signature, {"changchengdeshuijuehai"}));
  EXPECT_FALSE(admits(signature, {"changchengdeshuofafenduozhi"}));
}

TEST_F(SearchSignature, OnlyKeysWithCharactersOfSeveralReadingsHaveOne) {
  EXPECT_FALSE(letter_signature(compute_search_keys("plain english words only")));
  EXPECT_FALSE(letter_signature(compute_search_keys("中文")));  // one reading each
  EXPECT_TRUE(letter_signature(compute_search_keys("长")));
}

TEST_F(SearchSignature, NeverRejectsATermThatLiesWithinAReading) {
  // Random texts of common characters, many of several readings, and terms cut from their readings.
  const char32_t han[] = {U'长', U'行', U'的', U'重', U'了', U'中', U'文', U'和', U'银', U'城', U'乐', U'会', U'得', U'地'};
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = 0, n = 2 + static_cast<int>(rng() % 30); i < n; ++i) {
      char32_t cp = han[rng() % std::size(han)];
      text += static_cast<char>(0xE0 | (cp >> 12));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
      if (rng() % 8 == 0) text += " ab";
    }
    const SearchKeys keys = compute_search_keys(text);
    const auto signature = letter_signature(keys);
    ASSERT_TRUE(signature) << text;
    for (int k = 0; k < 5; ++k) {
      const std::string reading = random_reading(keys.pinyin, rng);
      const std::size_t at = rng() % reading.size(), length = 4 + rng() % 9;
      const std::string term = reading.substr(at, length);
      EXPECT_TRUE(admits(signature, {term})) << term << " in " << text;
    }
  }
}

TEST_F(SearchSignature, ReadsTheSignatureOfEachRowInAnyOrderASearchAsks) {
  // Rows with and without signatures, long and short, read one after the other by one reader.
  const char* texts[] = {"银行长城的行长", "plain words", "长", "重庆和了解", "", "行行出状元长城zhangcheng行长"};
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "长城的行长重了";
  std::map<std::int64_t, std::optional<std::string>> signatures;
  for (std::int64_t id = 1; id <= 60; ++id) {
    const std::string text = id == 7 ? long_text : texts[id % std::size(texts)];
    signatures[id] = letter_signature(compute_search_keys(text));
    store(id, signatures[id]);
  }
  // The orders rows are asked in: the index's, newest first (the candidates), with gaps longer than a
  // cursor steps over, and the page's walk, which goes back up now and then.
  std::vector<std::int64_t> ascending, descending, sparse, walk;
  for (std::int64_t id = 1; id <= 60; ++id) ascending.push_back(id);
  descending.assign(ascending.rbegin(), ascending.rend());
  for (std::int64_t id : descending)
    if (id % 20 < 3 || id % 7 == 0) sparse.push_back(id);
  walk = descending;
  std::mt19937 rng(65);
  for (std::size_t i = 0; i + 1 < walk.size(); i += 5) std::swap(walk[i], walk[i + 1 + rng() % 3]);
  // A search of two long terms reads more slices than a reader keeps cursors.
  const std::vector<std::vector<std::string>> searches = {
      {"zhangcheng"}, {"yinhang"}, {"xingzhang"}, {"chongqing"}, {"zhongwen"}, {"chengdexingzhang"}, {"dixi"},
      {"yize"}, {"changchengdexingzhangchongle", "yinhang"}};
  for (const auto& terms : searches) {
    const std::string argument = search_terms_argument(terms);
    for (const auto* order : {&ascending, &descending, &sparse, &walk}) {
      StoredSignatures stored(*db_, argument);
      for (std::int64_t id : *order) {
        const auto& signature = signatures[id];
        EXPECT_EQ(!signature || signature_admits(*signature, argument), !signature || stored.admits_row(id))
            << terms.front() << ", row " << id;
      }
    }
  }
  // A signed row whose slices cannot be read is admitted: what is missing tells nothing.
  ASSERT_TRUE(db_->execute_batch("DELETE FROM grams.clipboard_grams_signature_bits WHERE key & ((1 << 48) - 1) = 7"));
  for (const char* terms : {"zhongwen", "yize", "chengdexingzhang"}) {
    EXPECT_TRUE(StoredSignatures(*db_, search_terms_argument({terms})).admits_row(7)) << terms;
  }
  // Nothing of the statements holds on to the index's file once they are done.
  EXPECT_TRUE(db_->execute_batch("DETACH DATABASE grams"));
}

}  // namespace
}  // namespace vexlo
