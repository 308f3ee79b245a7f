// The history search reads Chinese as the notes and snippets search does: both answer the shared
// table of cases (tests/shared/pinyin_search_cases.json) alike.
#include <gtest/gtest.h>

#include <fstream>

#include "clipboard_fixture.hpp"
#include "storage/schema.hpp"
#include "storage/search_grams.hpp"
#include "util/path_text.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;

struct Case {
  std::string text, query;
  bool found = false;
};

std::vector<Case> shared_cases() {
  std::ifstream file(VEXLO_SOURCE_DIR "/tests/shared/pinyin_search_cases.json");
  Json table = Json::parse(file);
  std::vector<Case> cases;
  // Rows are read by position as text, query, found, matching the field order of Case; a missing
  // column throws instead of passing as a default.
  for (const auto& row : table.at("cases")) cases.push_back({row.at(0), row.at(1), row.at(2)});
  return cases;
}

class PinyinSearch : public test::ClipboardApp {
 protected:
  void SetUp() override {
    ClipboardApp::SetUp();
    // Opens the database file in the base fixture's directory, so the base SetUp has to run first.
    // The search gets its own connection, put in place before a command can use it.
    auto search = open_search_connection(path_to_utf8(dir_.path() / "clipboard.db"));
    ASSERT_TRUE(search) << search.error();
    state().search_db.unsafe_value() = std::move(*search);
  }

  // The texts of the entries the history search answers.
  std::vector<std::string> found(const std::string& query) {
    // A failed command is reported here and yields an empty list, so the caller's loop carries on
    // with the remaining cases.
    auto result = test::run_bound_command(app(), "get_clipboard_history",
                                          Json{{"options", {{"search", query}, {"limit", 500}}}});
    EXPECT_TRUE(result) << (result ? "" : result.error());
    std::vector<std::string> texts;
    if (result) for (const auto& r : *result) texts.push_back(r["content"].get<std::string>());
    return texts;
  }

  void expect_shared_answers(const std::vector<Case>& cases, const char* when) {
    for (const Case& c : cases) {
      auto texts = found(c.query);
      // Looks for the exact text, since a query may also match rows that belong to other cases.
      bool hit = std::find(texts.begin(), texts.end(), c.text) != texts.end();
      EXPECT_EQ(hit, c.found) << when << ": \"" << c.query << "\" in \"" << c.text << "\"";
    }
  }
};

TEST_F(PinyinSearch, AnswersTheSharedTableWithAndWithoutTheGramIndex) {
  const auto cases = shared_cases();
  ASSERT_FALSE(cases.empty());
  std::int64_t clock = 1'700'000'000'000;
  std::vector<std::string> added;
  for (const Case& c : cases) {
    // Several cases can query the same text; it is inserted once, with a timestamp one higher than
    // the row before.
    if (std::find(added.begin(), added.end(), c.text) != added.end()) continue;
    added.push_back(c.text);
    test::insert_history(db(), c.text, "text", ++clock, 0, 0, c.text);
  }
  expect_shared_answers(cases, "before the gram index took the rows in");
  // Steps until no work is reported; an error counts as false and ends the loop too, instead of
  // spinning.
  while (search_grams_step(db()).value_or(false)) {
  }
  expect_shared_answers(cases, "with the gram index");
}

}  // namespace
}  // namespace vexlo
