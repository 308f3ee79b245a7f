// The indexed history search answers exactly what a plain scan of every row answers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "../../bench/limit_corpus.hpp"
#include "app/dispatch.hpp"
#include "clipboard/files_content.hpp"
#include "clipboard/history_commands.hpp"
#include "clipboard/recorder.hpp"
#include "clipboard_fixture.hpp"
#include "storage/retention.hpp"
#include "storage/rows.hpp"
#include "storage/schema.hpp"
#include "storage/search_grams.hpp"
#include "storage/search_index.hpp"
#include "storage/search_key.hpp"
#include "storage/search_rekey.hpp"
#include "storage/search_warmup.hpp"
#include "storage/upkeep.hpp"
#include "util/text_case.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;

// The plain scan: every term tested on every row, with no index.
constexpr std::string_view kScanTermClause =
    " AND EXISTS (SELECT 1 FROM clipboard_search s WHERE s.record_id = clipboard_history.id\n"
    "AND search_terms_match(s.pinyin, s.initials, CASE WHEN content_type = 'image' THEN '' ELSE content END,\n"
    "COALESCE(preview, ''), ?))";

const char* const kQueries[] = {
    "中文", "文", "zhongwen", "ZhongWen", "zw", "zwcs", "z", "lü", "lv", "lüse", "lvse", "nüe", "hello", "HELLO",
    "llo wor", "hello world", "world hello", "wo", "o", "é", "É", "straße", "ß", "page", ".com/p", "photo.png",
    "photos", "base64", "iVBOR", "\"paths\"", "report 中", "quarter 报告", "bàogào", "bg", "baogao", "baog",
    "qqqq", "hello qqqq", "中文 不在", "x", "xyzzy", "1", "12", "C:\\", "#", "   ", "aaa", "aaaa", "文测",
    "éé", "中文尾", "报告.docx",
    // Terms of five letters and more, which rows' letter signatures are asked for, through characters
    // of several readings (行: hang, xing; 长: chang, zhang), across Latin and Chinese, and of words no
    // row had before an update.
    "yinhangchangcheng", "yinxingzhangcheng", "hangzhangcheng", "chengdexingzhang", "chengdixinzhang", "angche",
    "gzhangc", "xingz", "yhzcdxc", "zhangchengyin", "reportquarter", "quarterreport", "lvsell", "长城zhang",
    "zhangcheng长", "xylophone", "xylophones", "quarter xylophone",
    // Runs of four and six letters, which signatures hold too: through other readings than the first,
    // in Latin text beside Chinese, and in no row.
    "dixi", "gzha", "hzcd", "dixing", "yize", "repo", "port 季", "xylo",
    // Chinese words, whose pairs of characters the index holds, and characters of rows never side by side.
    "银行长城", "行长", "的行长", "度报告", "城银", "测试中", "长城银行长城"};

class HistorySearch : public test::ClipboardApp {
 protected:
  void SetUp() override {
    ClipboardApp::SetUp();
    open_search();
  }

  // Searches read on a connection of their own, as in the program; without one, on the program's.
  void open_search() {
    auto search = open_search_connection(path_to_utf8(dir_.path() / "clipboard.db"));
    ASSERT_TRUE(search) << search.error();
    state().search_db.unsafe_value() = std::move(*search);
  }
  void close_search() { state().search_db.unsafe_value().close(); }

  void add(const std::string& content, const std::string& type = "text", std::optional<std::string> preview = {},
           std::int64_t pinned = 0) {
    if (!preview && type == "text") preview = content.substr(0, 200);
    test::insert_history(db(), content, type, ++clock_, pinned, 0, preview);
  }

  void fill() {
    add("中文测试");
    add("Hello World");
    add("HELLO there, hello again");
    add("绿色 lvse");
    add("略略 nüe is not pinyin here");
    add("Café É straße STRASSE");
    add("https://example.com/Page");
    add(format_files_content({"C:\\pics\\photo.PNG", "D:\\Docs\\季度报告.docx"}, false), "files",
        "photo.PNG\n季度报告.docx");
    add("data:image/png;base64,iVBORw0KGgo", "image", "");
    add("Quarter report 季度报告 2024 #12", "text", std::nullopt, 1);
    add(std::string(3000, 'a') + " long tail " + std::string(300, 'b') + " 中文尾巴");
    add("preview differs from content", "text", "Something ELSE entirely 报告");
    add("aa");
    add("银行长城的行长 zhangcheng 重庆 xingzhang");
  }

  std::vector<std::int64_t> indexed(const std::string& search) {
    auto result = test::run_bound_command(app(), "get_clipboard_history",
                                          Json{{"options", {{"search", search}, {"limit", 500}}}});
    EXPECT_TRUE(result) << (result ? "" : result.error());
    std::vector<std::int64_t> ids;
    if (result) for (const auto& r : *result) ids.push_back(r["id"].get<std::int64_t>());
    return ids;
  }

  std::vector<std::int64_t> scanned(const std::string& search) {
    // The upkeep thread uses the program's connection too (it lets go of a damaged index file and
    // rekeys rows): the scan takes the connection's lock as every other user does.
    std::lock_guard lock(state().db.raw_mutex());
    std::string sql = "SELECT id FROM clipboard_history WHERE 1=1";
    std::vector<std::string> params;
    for (const std::string& term : history_search_terms(search)) {
      sql += kScanTermClause;
      params.push_back(search_terms_argument({term}));
    }
    sql += " ORDER BY is_pinned DESC, created_at DESC, id DESC";
    auto stmt = db().prepare(sql);
    EXPECT_TRUE(stmt);
    for (std::size_t i = 0; i < params.size(); ++i) EXPECT_TRUE(stmt->bind(static_cast<int>(i + 1), params[i]));
    std::vector<std::int64_t> ids;
    while (stmt->step().value_or(false)) ids.push_back(sqlite3_column_int64(stmt->handle(), 0));
    return ids;
  }

  void reopen() {
    close_search();
    auto reopened = open_database(dir_.path());
    ASSERT_TRUE(reopened) << reopened.error();
    db() = std::move(*reopened);
    open_search();
  }

  void expect_index_intact() {
    auto integrity = db().execute_batch("INSERT INTO grams.clipboard_grams(clipboard_grams) VALUES ('integrity-check')");
    EXPECT_TRUE(integrity) << integrity.error();
  }

  void expect_agreement(const std::string& when) {
    for (const char* q : kQueries) EXPECT_EQ(indexed(q), scanned(q)) << when << ", query \"" << q << "\"";
    close_search();
    for (const char* q : kQueries)
      EXPECT_EQ(indexed(q), scanned(q)) << when << ", on the program's connection, query \"" << q << "\"";
    open_search();
  }

  // What the upkeep thread does after writes: the queued removals and the pending rows, step by step.
  void catch_up() {
    while (search_grams_step(db()).value_or(false)) {
    }
  }

  // The rows the gram index names for a search.
  std::vector<std::int64_t> named(const std::string& search) {
    auto stmt = db().prepare("SELECT rowid FROM grams.clipboard_grams WHERE clipboard_grams MATCH ?1 ORDER BY rowid");
    EXPECT_TRUE(stmt && stmt->bind(1, search_grams_match(history_search_terms(search))));
    std::vector<std::int64_t> ids;
    while (stmt->step().value_or(false)) ids.push_back(sqlite3_column_int64(stmt->handle(), 0));
    return ids;
  }

  std::int64_t queued() {
    auto stmt = db().prepare("SELECT COUNT(*) FROM clipboard_grams_queue");
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt ? sqlite3_column_int64(stmt->handle(), 0) : -1;
  }

  std::filesystem::path grams_file() const { return dir_.path() / "clipboard.db-grams"; }

  // The "database-upkeep" thread's view of the program, on a clock the test moves.
  UpkeepContext upkeep_context() {
    UpkeepContext ctx;
    ctx.db_mutex = &state().db.raw_mutex();
    ctx.db = &db();
    ctx.search_mutex = &state().search_db.raw_mutex();
    ctx.search_db = &state().search_db.unsafe_value();
    ctx.searches_running = &state().searches_running;
    ctx.search_index_damaged = &state().search_index_damaged;
    ctx.steady_now = [this] { return now_; };
    return ctx;
  }

  void close_all() {
    close_search();
    db().close();
  }

  // The ids whose content holds the word, as a check that a table case finds what it should.
  std::vector<std::int64_t> holding(const std::string& word) {
    auto stmt = db().prepare("SELECT id FROM clipboard_history WHERE instr(content, ?1) > 0 ORDER BY id");
    EXPECT_TRUE(stmt && stmt->bind(1, word));
    std::vector<std::int64_t> ids;
    while (stmt && stmt->step().value_or(false)) ids.push_back(sqlite3_column_int64(stmt->handle(), 0));
    return ids;
  }

  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();

  std::int64_t clock_ = 1'700'000'000'000;
};

TEST_F(HistorySearch, IndexedAnswersEqualAPlainScan) {
  fill();
  // The table must not be trivially agreeing: the queries find something, and not everything.
  EXPECT_EQ(scanned("zwcs").size(), 1u);
  EXPECT_GT(scanned("报告").size(), 1u);
  EXPECT_EQ(scanned("yinxingzhangcheng").size(), 1u);
  EXPECT_EQ(scanned("dixing").size(), 1u);
  expect_agreement("after inserts, before the upkeep indexed them");
  ASSERT_TRUE(search_grams_step(db()).value_or(false));
  expect_agreement("part way through indexing the inserts");
  catch_up();
  expect_agreement("after inserts");

  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET content = 'now about 中文 and the world' WHERE content = 'aa'"));
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET preview = 'hello preview' WHERE content LIKE 'preview%'"));
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET is_pinned = 1, created_at = 5 WHERE content = 'Hello World'"));
  // A row of several readings that no longer has any: its signature goes with its grams.
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET content = 'a xylophone', preview = 'a xylophone' WHERE content LIKE '银行%'"));
  ASSERT_TRUE(db().execute("DELETE FROM clipboard_history WHERE content = '中文测试'"));
  expect_agreement("after updates and a delete, its removal queued");
  catch_up();
  expect_agreement("after updates and a delete");

  // The queue entries taken in go; what the index holds answers the same without them.
  EXPECT_GT(queued(), 0);
  while (prune_search_grams_queue(db()).value_or(false)) {
  }
  EXPECT_EQ(queued(), 0);
  expect_agreement("after the queue was pruned");
  expect_index_intact();
}

TEST_F(HistorySearch, TheIndexNamesForAChineseWordOnlyRowsWithItsCharactersSideBySide) {
  add("他们的们好");
  add("们的");
  add("的 们");
  add("的们");
  add("我的们");
  catch_up();
  const struct {
    const char* term;
    std::size_t named;
  } cases[] = {{"的们", 3}, {"的们好", 1}, {"们的们", 1}, {"们的", 2}, {"的", 5}, {"他们的们好", 1}, {"我们", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(named(c.term).size(), c.named) << c.term;
    EXPECT_EQ(indexed(c.term), scanned(c.term)) << c.term;
  }
}

TEST_F(HistorySearch, AnswersStayExactThroughTrimsClearsAndReusedIds) {
  fill();
  catch_up();
  auto trimmed = trim_history_to_max(db(), 6);
  ASSERT_TRUE(trimmed);
  ASSERT_EQ(trimmed->size(), 8u);
  add("added after the trim 中文 hello");
  expect_agreement("after a trim, its removals queued");
  ASSERT_TRUE(search_grams_step(db()).value_or(false));
  expect_agreement("part way through the removals");
  catch_up();
  expect_agreement("after the trim");
  expect_index_intact();

  // Removals still queued when a clear leaves nothing: ids start again at 1 and the same rows come
  // back under the same ids, whose grams a late removal of the earlier rows would take.
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET is_pinned = 0"));
  ASSERT_TRUE(db().execute("DELETE FROM clipboard_history WHERE id IN (8, 9)"));
  ASSERT_TRUE(test::run_bound_command(app(), "clear_clipboard_history", Json::object()));
  ASSERT_TRUE(scanned("").empty());
  fill();
  EXPECT_EQ(scanned("").front(), 10);  // the pinned row, under its earlier id
  expect_agreement("after ids were given again, before the upkeep");
  catch_up();
  expect_agreement("after ids were given again");
  expect_index_intact();

  // A clear that keeps the pinned row: it is indexed again in the background.
  ASSERT_TRUE(test::run_bound_command(app(), "clear_clipboard_history", Json::object()));
  EXPECT_EQ(scanned("").size(), 1u);
  expect_agreement("after a clear that kept a pinned row");
  catch_up();
  expect_agreement("after a clear that kept a pinned row, indexed again");
  expect_index_intact();
}

TEST_F(HistorySearch, ARowChangedWhileItsBodyIsMadeIsIndexedAgainWithItsNewBody) {
  add("before 旧的 words");
  add("a second row");
  auto work = read_search_grams_work(db());
  ASSERT_TRUE(work);
  ASSERT_EQ(work->additions.size(), 2u);
  compute_search_grams_bodies(*work);
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET content = 'after 新的 words', preview = 'after 新的 words' WHERE content LIKE 'before%'"));
  ASSERT_TRUE(write_search_grams_work(db(), *work));
  // The index holds the body it read; the change is queued after it, so the row is checked directly.
  expect_agreement("with the change still queued");
  catch_up();
  EXPECT_TRUE(named("旧的").empty());
  EXPECT_TRUE(named("before").empty());
  EXPECT_EQ(named("新的").size(), 1u);
  EXPECT_EQ(named("second").size(), 1u);
  expect_agreement("after the change was taken in");
  expect_index_intact();
}

TEST_F(HistorySearch, ChangesTakenInOverSeveralStepsLeaveTheGramsOfTheLastBody) {
  // Long earlier bodies fill a step each, so the two changes of one row are taken in apart.
  add(std::string(9000, 'a') + " alpha");
  catch_up();
  const std::string bravo = "bravo " + std::string(9000, 'b');
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET content = ?1, preview = ?1", bravo));
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET content = 'bravo charlie', preview = 'bravo charlie'"));
  ASSERT_TRUE(search_grams_step(db()).value_or(false));
  expect_agreement("part way through the changes");
  catch_up();
  EXPECT_EQ(named("bravo").size(), 1u);
  EXPECT_EQ(named("charlie").size(), 1u);
  EXPECT_TRUE(named("alpha").empty());
  expect_agreement("after both changes");
  expect_index_intact();
}

TEST_F(HistorySearch, AnIndexKeptInTheHistoryFileByAnEarlierVersionIsDroppedAndMadeInItsOwnFile) {
  fill();
  ASSERT_TRUE(db().execute_batch(
      "DROP TRIGGER clipboard_grams_insert; DROP TRIGGER clipboard_grams_update; DROP TRIGGER clipboard_grams_delete; "
      "DROP TABLE clipboard_grams_queue; DROP TABLE clipboard_grams_epoch; "
      "CREATE VIRTUAL TABLE main.clipboard_grams USING fts5(body, content='', columnsize=0, detail=none, "
      "tokenize='vexlo_grams'); "
      "CREATE TABLE clipboard_grams_fill (next_id INTEGER NOT NULL, last_id INTEGER NOT NULL); "
      "CREATE TABLE clipboard_grams_dead (seq INTEGER PRIMARY KEY AUTOINCREMENT, id INTEGER NOT NULL, "
      "content_type TEXT NOT NULL, content TEXT NOT NULL, preview TEXT NOT NULL); "
      "CREATE TRIGGER clipboard_grams_delete AFTER DELETE ON clipboard_history BEGIN "
      "INSERT INTO clipboard_grams_dead (id, content_type, content, preview) VALUES (OLD.id, '', '', ''); END;"));
  reopen();
  auto left = db().prepare(
      "SELECT COUNT(*) FROM main.sqlite_master WHERE name IN ('clipboard_grams', 'clipboard_grams_fill', "
      "'clipboard_grams_dead')");
  ASSERT_TRUE(left && left->step().value_or(false));
  EXPECT_EQ(sqlite3_column_int64(left->handle(), 0), 0);
  left->reset();
  expect_agreement("before the fill");
  ASSERT_TRUE(db().execute("DELETE FROM clipboard_history WHERE content = 'Hello World'"));
  catch_up();
  expect_agreement("after the fill");
  expect_index_intact();
}

TEST_F(HistorySearch, AnIndexFileThatIsMissingUnreadableOrAheadOfTheHistoryIsMadeAgain) {
  fill();
  catch_up();
  struct Case {
    const char* name;
    std::function<void()> spoil;  // with the file closed
  };
  const Case cases[] = {
      {"missing", [&] { std::filesystem::remove(grams_file()); }},
      {"unreadable",
       [&] {
         std::ofstream out(grams_file(), std::ios::binary | std::ios::trunc);
         out << std::string(8192, 'x');
       }},
      // Made by an earlier version, without the rows' signatures that searches now ask for.
      {"of an earlier form",
       [&] {
         auto file = Database::open(path_to_utf8(grams_file()), SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(file);
         ASSERT_TRUE(file->execute_batch("PRAGMA user_version = 0; DROP TABLE clipboard_grams_signature;"));
       }},
      // Made by the version before, whose signatures are read otherwise (here: they hold no run).
      {"of the previous form",
       [&] {
         auto file = Database::open(path_to_utf8(grams_file()), SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(file);
         ASSERT_TRUE(file->execute_batch(
             "PRAGMA user_version = 3; UPDATE clipboard_grams_signature_bits SET bits = zeroblob(length(bits));"));
       }},
  };
  for (const Case& c : cases) {
    close_search();
    db().close();
    c.spoil();
    reopen();
    expect_agreement(std::string("with the index file ") + c.name);
    catch_up();
    expect_agreement(std::string("indexed again after the index file was ") + c.name);
    expect_index_intact();
  }
  // An older copy of the history's file, or commits a power cut took: the index reaches past it.
  ASSERT_TRUE(db().execute("UPDATE grams.clipboard_grams_state SET indexed_through = indexed_through + 5"));
  ASSERT_TRUE(db().execute("DELETE FROM clipboard_history WHERE content = 'aa'"));
  expect_agreement("with an index past the file");
  catch_up();
  add("aa again");
  catch_up();
  expect_agreement("with the index made again");
  expect_index_intact();
}

TEST_F(HistorySearch, AnswersStayExactWhileTheUpkeepThreadIndexesAndPrunesAlongside) {
  fill();
  for (int i = 0; i < 150; ++i) add("row " + std::to_string(i) + (i % 2 ? " hello 中文" : " world lvse"));
  std::atomic<bool> quitting = false;
  UpkeepContext ctx = upkeep_context();
  ctx.steady_now = nullptr;
  ctx.quitting = [&] { return quitting.load(); };
  std::thread upkeep([&] { run_database_upkeep(ctx); });

  // Writes as captures and commands make them, each followed by searches while the upkeep takes
  // the writes in, commits its index and prunes its queue at the same time.
  std::mt19937 random(7);
  const char* const queries[] = {"hello", "中文", "lv", "world hello", "zw", "row 1"};
  for (int round = 0; round < 120; ++round) {
    {
      std::lock_guard lock(state().db.raw_mutex());
      const int id = static_cast<int>(random() % 170) + 1;
      switch (random() % 3) {
        case 0:
          add("new " + std::to_string(round) + (round % 3 ? " hello world" : " 中文 lüse"));
          break;
        case 1:
          (void)db().execute("UPDATE clipboard_history SET content = ?1, preview = ?1 WHERE id = ?2",
                             "changed " + std::to_string(round) + (round % 2 ? " 中文" : " hello"), id);
          break;
        default:
          (void)db().execute("DELETE FROM clipboard_history WHERE id = ?1", id);
      }
    }
    // Now and then searches alone for a while: the upkeep prunes its queue meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(round % 10 == 9 ? 80 : 0);
    do {
      for (const char* q : queries) {
        EXPECT_EQ(indexed(q), scanned(q)) << "round " << round << ", query \"" << q << "\"";
      }
    } while (std::chrono::steady_clock::now() < until);
  }
  quitting = true;
  upkeep.join();
  catch_up();
  expect_agreement("after the upkeep thread stopped");
  expect_index_intact();
}

TEST_F(HistorySearch, AnOlderFileIsIndexedInTheBackgroundAndPagesStayInOrder) {
  // A file from before the gram index: rows but no queue, no triggers, no index file.
  ASSERT_TRUE(db().execute_batch(
      "DROP TRIGGER clipboard_grams_insert; DROP TRIGGER clipboard_grams_update; DROP TRIGGER clipboard_grams_delete; "
      "DROP TABLE clipboard_grams_queue; DROP TABLE clipboard_grams_epoch; DETACH DATABASE grams;"));
  close_search();
  std::filesystem::remove(grams_file());
  fill();
  for (int i = 0; i < 450; ++i) add("row " + std::to_string(i) + (i % 3 ? " hello" : " 中文"));
  reopen();
  // Start-up leaves the older rows to the background fill: until then a search checks them directly.
  expect_agreement("before the fill");
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET content = 'row changed 中文 hello' WHERE content = 'row 7 hello'"));
  ASSERT_TRUE(db().execute("DELETE FROM clipboard_history WHERE content = 'row 9 中文'"));
  add("row added during the fill hello");
  ASSERT_TRUE(search_grams_step(db()).value_or(false));
  expect_agreement("part way through the fill");
  while (search_grams_step(db()).value_or(false)) {
  }
  ASSERT_TRUE(db().execute("DELETE FROM clipboard_history WHERE content = 'row 8 hello'"));
  expect_agreement("after the fill");
  expect_index_intact();

  auto page = test::run_bound_command(app(), "get_clipboard_history",
                                      Json{{"options", {{"search", "hello"}, {"limit", 50}, {"offset", 100}}}});
  ASSERT_TRUE(page);
  auto all = scanned("hello");
  ASSERT_EQ(page->size(), 50u);
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ((*page)[i]["id"].get<std::int64_t>(), all[100 + i]);
}

TEST_F(HistorySearch, ChineseTermsReadTheKeysOfRowsDueForNewKeys) {
  // Keys of an earlier version, which had no reading for 中: the character stayed in them, beside
  // the capital lower-cased as keys do (the content's test folds ASCII only).
  fill();
  add("Ä中文 capital");
  const std::int64_t id = holding("Ä中文").front();
  catch_up();
  ASSERT_TRUE(db().execute("UPDATE clipboard_search SET pinyin = 'ä中文 capital', initials = 'ä中文 capital' "
                           "WHERE record_id = ?1",
                           id));
  ASSERT_TRUE(db().execute_batch("DROP TABLE clipboard_search_keys;"));
  reopen();
  ASSERT_EQ(scanned("ä中"), std::vector<std::int64_t>{id});
  EXPECT_EQ(indexed("ä中"), scanned("ä中"));
  EXPECT_EQ(indexed("ä中 文"), scanned("ä中 文"));
  expect_agreement("while keys are due");

  // Made again, they hold no 中: nothing has it but the content, and no content has it after "ä".
  while (rekey_search_step(db(), state().db.raw_mutex()).value_or(false)) {
  }
  EXPECT_TRUE(scanned("ä中").empty());
  EXPECT_EQ(scanned("中文"), indexed("中文"));
  expect_agreement("after the keys were made again");
}

TEST_F(HistorySearch, RowsDueForNewKeysAreFoundByTheirKeysWhateverTheIndexHolds) {
  // An earlier version read 中 as "zhuong" and 庆 as "qyng", and kept a capital's lower case beside
  // the 中 it had no reading for: its keys hold words that keys of this version do not, and lack
  // words these hold. More rows than one batch of new keys, so some stay due after the first.
  const char* const queries[] = {"zhuongwen", "zhuong", "chongqyng", "zhongwen", "chongqing", "ä中", "ä中 文", "中文", "hello"};
  struct Case {
    const char* name;
    bool index_of_old_keys;  // the index holds the earlier version's grams (else this version's)
  };
  for (const Case& c : {Case{"an index made from keys of this version", false},
                        Case{"an index of the earlier version's keys", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db().execute_batch("DELETE FROM clipboard_history;"));
    fill();
    for (int i = 0; i < 150; ++i) add("row " + std::to_string(i) + (i % 2 ? " hello 中文" : " 重庆 lvse"));
    add("Ä中文 capital");
    add("a late 中文 row 重庆");
    catch_up();
    const std::string old_keys = "replace(replace(replace({0}, 'äzhongwen', 'ä中文'), 'zhong', 'zhuong'), 'qing', 'qyng')";
    ASSERT_TRUE(db().execute_batch(fmt::format("UPDATE clipboard_search SET pinyin = {}, initials = {};",
                                               fmt::format(fmt::runtime(old_keys), "pinyin"),
                                               fmt::format(fmt::runtime(old_keys), "initials"))));
    if (c.index_of_old_keys) {
      ASSERT_TRUE(db().execute_batch(fmt::format(
          "INSERT INTO grams.clipboard_grams(clipboard_grams, rowid, body) SELECT 'delete', id, {0} FROM clipboard_history;"
          "INSERT INTO grams.clipboard_grams(rowid, body) SELECT id, {1} FROM clipboard_history;",
          "search_grams_body(content_type, content, COALESCE(preview, ''))",
          fmt::format(fmt::runtime(old_keys), "search_grams_body(content_type, content, COALESCE(preview, ''))"))));
    }
    ASSERT_TRUE(db().execute_batch("DROP TABLE clipboard_search_keys;"));
    reopen();
    EXPECT_GT(scanned("zhuongwen").size(), 70u);
    EXPECT_GT(scanned("chongqyng").size(), 70u);
    EXPECT_EQ(scanned("ä中").size(), 1u);
    EXPECT_TRUE(scanned("zhongwen").empty());
    auto agree = [&](const std::string& when) {
      for (const char* q : queries) EXPECT_EQ(indexed(q), scanned(q)) << when << ", query \"" << q << "\"";
      expect_agreement(when);
    };
    // The index is made again from the rows before their keys are, or, for the earlier index, the
    // keys are made again before the index is.
    if (!c.index_of_old_keys) catch_up();
    agree("with every row due for new keys");
    ASSERT_TRUE(rekey_search_step(db(), state().db.raw_mutex()).value_or(false));
    agree("part way through the new keys");
    while (rekey_search_step(db(), state().db.raw_mutex()).value_or(false)) {
    }
    EXPECT_TRUE(scanned("zhuongwen").empty());
    EXPECT_GT(scanned("zhongwen").size(), 70u);
    agree("after the keys were made again");
    catch_up();
    agree("once both were made again");
    expect_index_intact();
  }
}

TEST_F(HistorySearch, PagesFromFewAndFromManyCandidatesAreThoseOfThePlainScan) {
  fill();
  // Over 500 rows name "hello" (the page walks the history), a few "xylo" (they are read in order):
  // some pinned, some favourites, some moved to the top, and many at the same time (ids decide).
  // Over 500 rows with letter signatures hold "xingzhang", so the oldest are candidates without their
  // signatures tested, among them rows the index names that do not hold it (xingz gzhang 行). Fewer
  // than 500 signed rows are named for "zhangcheng", two thirds of them without it (zhangc gcheng 长),
  // and over 500 for "zhongguo", two thirds without it (zhongg gguo 重): a small page asks the
  // signatures of the newest only, and those of the others as it reads them (in its order, or on its
  // walk through the history).
  for (int i = 0; i < 620; ++i) {
    add("entry " + std::to_string(i) + " hello" + (i % 41 == 0 ? " xylophone" : "") +
        (i % 10 == 3 ? " xingz gzhang 行" : " 行长") +
        (i % 5 == 1 ? " 长城" : i % 5 == 2 || i % 5 == 3 ? " zhangc gcheng 长" : "") +
        (i % 6 < 2 ? " 中国" : " zhongg gguo 重"));
    if (i % 7 == 0) --clock_;
  }
  ASSERT_TRUE(db().execute(
      "UPDATE clipboard_history SET is_pinned = 1 WHERE content IN ('entry 5 hello', 'entry 82 hello xylophone')"));
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET is_favorite = 1 WHERE id % 3 = 0"));
  // Few favourites hold "zhongguo": their small page reads on past the rows whose signatures were asked.
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET is_favorite = 0 WHERE content LIKE '%中国%' AND id % 9 != 0"));
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET created_at = 1 WHERE content LIKE 'entry 4_ %'"));
  auto favourite = [&](const std::vector<std::int64_t>& ids) {
    auto stmt = db().prepare("SELECT id FROM clipboard_history WHERE is_favorite = 1");
    std::set<std::int64_t> favourites;
    while (stmt && stmt->step().value_or(false)) favourites.insert(sqlite3_column_int64(stmt->handle(), 0));
    std::vector<std::int64_t> out;
    for (std::int64_t id : ids) {
      if (favourites.count(id)) out.push_back(id);
    }
    return out;
  };
  auto expect_pages = [&](const std::string& when) {
    for (const char* q :
         {"hello", "xylo", "hello xylo", "entry 4", "xingzhang", "xingzhang hello", "zhangcheng", "zhongguo"}) {
      for (bool favourites_only : {false, true}) {
        std::vector<std::int64_t> all = scanned(q);
        if (favourites_only) all = favourite(all);
        for (auto [limit, offset] : {std::pair{100, 0}, {37, 5}, {20, 0}, {500, 120}, {20, 590}}) {
          auto page = test::run_bound_command(
              app(), "get_clipboard_history",
              Json{{"options", {{"search", q}, {"limit", limit}, {"offset", offset}, {"favoriteOnly", favourites_only}}}});
          ASSERT_TRUE(page) << page.error();
          std::vector<std::int64_t> ids, expected;
          for (const auto& r : *page) ids.push_back(r["id"].get<std::int64_t>());
          for (std::size_t i = offset; i < all.size() && i < static_cast<std::size_t>(offset + limit); ++i)
            expected.push_back(all[i]);
          EXPECT_EQ(ids, expected) << when << ", \"" << q << "\" limit " << limit << " offset " << offset
                                   << (favourites_only ? ", favourites" : "");
        }
      }
    }
  };
  EXPECT_EQ(scanned("xylo").size(), 16u);
  expect_pages("before the upkeep indexed them");
  catch_up();
  EXPECT_GT(named("hello").size(), 500u);
  EXPECT_LT(named("xylo").size(), 500u);
  EXPECT_GT(scanned("xingzhang").size(), 500u);
  EXPECT_GT(named("xingzhang").size(), scanned("xingzhang").size() + 50);
  EXPECT_GT(named("zhangcheng").size(), scanned("zhangcheng").size() + 200);
  EXPECT_LT(named("zhangcheng").size(), 500u);
  EXPECT_GT(named("zhongguo").size(), 500u);
  EXPECT_GT(named("zhongguo").size(), scanned("zhongguo").size() + 350);
  expect_pages("once indexed");
}

TEST_F(HistorySearch, ADamagedOrUnreadableIndexFileIsSearchedAroundAndMadeAgain) {
  fill();
  for (int i = 0; i < 400; ++i) add("row " + std::to_string(i) + (i % 3 ? " hello lvse" : " 中文 world"));
  catch_up();
  const auto spoil_pages = [&] {
    // A quarter of the pages after the first, overwritten with random bytes.
    std::mt19937 random(11);
    const auto pages = std::filesystem::file_size(grams_file()) / 4096;
    ASSERT_GT(pages, 8u);
    std::fstream out(grams_file(), std::ios::binary | std::ios::in | std::ios::out);
    for (std::uintmax_t n = 0; n < pages / 4; ++n) {
      out.seekp(static_cast<std::streamoff>((1 + random() % (pages - 1)) * 4096));
      std::string page(4096, '\0');
      for (char& c : page) c = static_cast<char>(random());
      out.write(page.data(), static_cast<std::streamsize>(page.size()));
    }
  };
  struct Case {
    const char* name;
    bool while_running;  // else with every connection closed
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"truncated to nothing while the program runs", true, [&] { std::filesystem::resize_file(grams_file(), 0); }},
      {"truncated between runs", false,
       [&] { std::filesystem::resize_file(grams_file(), std::filesystem::file_size(grams_file()) / 2); }},
      {"with pages overwritten while the program runs", true,
       [&] {
         ASSERT_TRUE(db().execute_batch("PRAGMA grams.wal_checkpoint(TRUNCATE);"));
         spoil_pages();
       }},
      {"with pages overwritten between runs", false, spoil_pages},
      {"not a database", false,
       [&] {
         std::ofstream out(grams_file(), std::ios::binary | std::ios::trunc);
         out << std::string(8192, 'x');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UpkeepContext ctx = upkeep_context();
    std::optional<DatabaseUpkeep> upkeep;
    if (c.while_running) {
      upkeep.emplace(ctx);
      c.spoil();
    } else {
      close_all();
      c.spoil();
      reopen();
      upkeep.emplace(ctx);
    }
    // Every search answers, and answers exactly, whatever the file holds.
    expect_agreement(std::string("with the index file ") + c.name);
    add("added after the damage 新行 hello");
    expect_agreement(std::string("with a row added, the index file ") + c.name);
    // The upkeep makes the file anew, failed steps tried again after a pause.
    for (int round = 0; round < 6; ++round) {
      upkeep->round();
      now_ += std::chrono::seconds(5);
    }
    EXPECT_TRUE(search_grams_attached(state().search_db.unsafe_value()));
    auto left = read_search_grams_work(db());
    ASSERT_TRUE(left) << left.error();
    EXPECT_TRUE(left->empty());
    EXPECT_EQ(named("新行"), holding("新行"));
    expect_agreement(std::string("made again after the index file was ") + c.name);
    expect_index_intact();
  }
}

TEST_F(HistorySearch, AnIndexOlderOrNewerThanTheHistoryIsNotTrustedFromTheFirstSearchOn) {
  struct Case {
    const char* name;
    const char* kept;  // the file put back as it was before the changes
  };
  const Case cases[] = {
      {"an older history under a newer index", "clipboard.db"},
      {"a newer history under an older index", "clipboard.db-grams"},
  };
  fill();
  catch_up();
  const std::filesystem::path saved = dir_.path() / "saved";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    close_all();
    std::filesystem::copy_file(dir_.path() / c.kept, saved, std::filesystem::copy_options::overwrite_existing);
    reopen();
    // Rows added, changed and removed, all taken in by the index and the queue pruned.
    for (int i = 0; i < 5; ++i) add("later row " + std::to_string(i) + " zebra");
    ASSERT_TRUE(db().execute("UPDATE clipboard_history SET content = 'rewritten giraffe', preview = 'rewritten giraffe' "
                             "WHERE content = 'Hello World'"));
    ASSERT_TRUE(db().execute("DELETE FROM clipboard_history WHERE content = 'aa'"));
    catch_up();
    while (prune_search_grams_queue(db()).value_or(false)) {
    }
    close_all();
    std::filesystem::copy_file(saved, dir_.path() / c.kept, std::filesystem::copy_options::overwrite_existing);
    reopen();
    // New rows under ids the index may know for others, and a rewrite, before any index work.
    add("after the restore okapi");
    ASSERT_TRUE(db().execute("UPDATE clipboard_history SET content = 'rewritten again okapi', preview = 'okapi' "
                             "WHERE id = (SELECT min(id) FROM clipboard_history)"));
    for (const char* word : {"okapi", "zebra", "giraffe"}) {
      EXPECT_EQ(indexed(word), scanned(word)) << word;
    }
    EXPECT_EQ(indexed("okapi").size(), holding("okapi").size());
    EXPECT_GE(holding("okapi").size(), 2u);
    expect_agreement("at the first searches");
    catch_up();
    expect_agreement("once the index is made again");
    expect_index_intact();
  }
}

TEST_F(HistorySearch, QueueEntriesThatASearchBetweenItsTwoReadsStillNeedsAreNotPruned) {
  fill();
  catch_up();
  const UpkeepContext ctx = upkeep_context();
  DatabaseUpkeep upkeep(ctx);
  upkeep.round();
  std::mutex mutex;
  std::condition_variable changed;
  bool paused = false, resume = false;
  set_between_search_reads_hook([&] {
    std::unique_lock lock(mutex);
    paused = true;
    changed.notify_all();
    changed.wait(lock, [&] { return resume; });
  });
  std::vector<std::int64_t> found;
  std::thread search([&] { found = indexed("quokka"); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return paused; });
  }
  // Meanwhile a row is rewritten, the upkeep takes the change in and, captures having paused,
  // comes to prune its queue.
  {
    std::lock_guard lock(state().db.raw_mutex());
    ASSERT_TRUE(db().execute("UPDATE clipboard_history SET content = 'a quokka', preview = 'a quokka' WHERE content = 'aa'"));
  }
  upkeep.round();
  now_ += std::chrono::milliseconds(200);
  upkeep.round();
  EXPECT_EQ(queued(), 1);
  {
    std::lock_guard lock(mutex);
    resume = true;
    changed.notify_all();
  }
  search.join();
  set_between_search_reads_hook(nullptr);
  EXPECT_EQ(found, holding("quokka"));
  EXPECT_EQ(found.size(), 1u);
  // Once no search needs it, the entry goes.
  now_ += std::chrono::milliseconds(200);
  upkeep.round();
  EXPECT_EQ(queued(), 0);
  expect_agreement("after the pruning");
}

// The start's warm-up of the search connection gives way to a search as soon as one waits for the
// connection: a search waiting for its lock is counted already (it was counted only once it had the
// lock, and the warm-up went on step after step while the first search after a start waited).
TEST_F(HistorySearch, ASearchWaitingForTheSearchConnectionStopsTheWarmUp) {
  fill();
  catch_up();
  std::unique_lock held(state().search_db.raw_mutex());
  std::vector<std::int64_t> found;
  std::thread search([&] { found = indexed("zhangcheng"); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (state().searches_running.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(state().searches_running.load(), 1);
  // The warm-up, under way or starting now, does not take the connection again (this thread holds its
  // lock: it would wait here forever).
  if (state().searches_running.load() == 1)
    warm_search_connection(state().search_db.raw_mutex(), state().search_db.unsafe_value(), state().searches_running,
                           state().searches_done, [] { return false; }, std::chrono::milliseconds(0));
  held.unlock();
  search.join();
  EXPECT_EQ(found, scanned("zhangcheng"));
  EXPECT_FALSE(found.empty());
}

// The start's warm-up compiles the statements searches run: a first search of one term of any kind,
// read from few candidates or along the history, compiles none, and answers as the plain scan.
TEST_F(HistorySearch, AfterTheStartsWarmUpAFirstSearchCompilesNoStatement) {
  fill();
  for (int i = 0; i < 600; ++i) add("行长 zhangcheng row " + std::to_string(i));  // a page of candidates
  catch_up();
  ASSERT_TRUE(ensure_search_keys_current(db()));
  reopen();
  Database& search = state().search_db.unsafe_value();
  warm_search_connection(state().search_db.raw_mutex(), search, state().searches_running, state().searches_done,
                         [] { return false; }, std::chrono::milliseconds(0), prepare_history_searches);
  const auto statements = [&] {
    int count = 0;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(search.handle(), nullptr); stmt;
         stmt = sqlite3_next_stmt(search.handle(), stmt))
      ++count;
    return count;
  };
  const int prepared = statements();
  EXPECT_GT(prepared, 0);
  for (const char* term : {"zhongwen", "zhangcheng", "x", "zw", "中文", "行长", "é", "straße", "report 中"}) {
    SCOPED_TRACE(term);
    std::vector<std::int64_t> all = scanned(term);
    all.resize(std::min<std::size_t>(all.size(), 500));  // the page's limit
    EXPECT_EQ(indexed(term), all);
    if (std::string_view(term).find(' ') == std::string_view::npos) EXPECT_EQ(statements(), prepared);
  }
}

// After the start's warm-up the first search reads what the warm-up left out (here the oldest rows)
// into slots the warm-up filled, not into fresh memory, and then leaves the caches at their sizes: a
// search after it keeps what it reads.
TEST_F(HistorySearch, TheFirstSearchAfterTheWarmUpReadsIntoItsSlotsAndLeavesTheCachesAtTheirSizes) {
  std::mt19937 random(11);
  const std::string words[] = {"报告", "长城", "重要", "季度", "中文"};
  for (int i = 0; i < 300; ++i) {
    std::string text = "row " + std::to_string(i);
    for (int w = 0; w < 300; ++w) text += " " + std::to_string(random() % 100000) + words[random() % 5];
    if (i < 20) text += " 银行";
    add(text);
  }
  catch_up();
  ASSERT_TRUE(ensure_search_keys_current(db()));
  reopen();
  Database& search = state().search_db.unsafe_value();
  const auto pragma = [&](const char* sql) {
    auto stmt = search.prepare(sql);
    return stmt && stmt->step().value_or(false) ? sqlite3_column_int64(stmt->handle(), 0) : 0;
  };
  const auto sizes = [&] {
    return std::pair(pragma("PRAGMA main.cache_size"), pragma("PRAGMA grams.cache_size"));
  };
  const auto status = [&](int what) {
    int now = 0, most = 0;
    sqlite3_db_status(search.handle(), what, &now, &most, 0);
    return now;
  };
  const auto usual = sizes();
  warm_search_connection(
      state().search_db.raw_mutex(), search, state().searches_running, state().searches_done,
      [] { return false; }, std::chrono::milliseconds(0), prepare_history_searches);
  ASSERT_GT(sizes().first, 0) << "the history's part of the cache is held at the pages the warm-up read";
  const int warm = status(SQLITE_DBSTATUS_CACHE_USED);
  const int missed = status(SQLITE_DBSTATUS_CACHE_MISS);
  const std::vector<std::int64_t> oldest = scanned("yinhang");
  ASSERT_EQ(oldest.size(), 20u);
  EXPECT_EQ(indexed("yinhang"), oldest);
  const int read = status(SQLITE_DBSTATUS_CACHE_MISS) - missed;
  ASSERT_GT(read, 20) << "the warm-up held the oldest rows already";
  // Each page read into fresh memory takes a page and its bookkeeping; the caches' sizes are counted
  // in pages the warm-up read, the compiling of statements among them, give or take a few.
  EXPECT_LT(status(SQLITE_DBSTATUS_CACHE_USED) - warm, read * 4096 / 10)
      << "the first search read into fresh memory";
  EXPECT_EQ(sizes().first, usual.first);
  const int missed_first = status(SQLITE_DBSTATUS_CACHE_MISS);
  EXPECT_EQ(indexed("yinhang changcheng"), scanned("yinhang changcheng"));
  const int missed_second = status(SQLITE_DBSTATUS_CACHE_MISS);
  EXPECT_EQ(indexed("yinhang changcheng"), scanned("yinhang changcheng"));
  EXPECT_EQ(status(SQLITE_DBSTATUS_CACHE_MISS), missed_second)
      << "the caches are still held: a search read again";
  EXPECT_GE(missed_second, missed_first);
}

// The warm-up notes the page's order, and a search of few candidates puts them in it without reading
// their rows, but only while the file is as noted: a pin and a row copied again (moved up to its new
// time) since, on the program's connection, are in the next search's order.
TEST_F(HistorySearch, ChangesSinceTheWarmUpNotedThePagesOrderAreInTheNextSearchsOrder) {
  fill();
  for (int i = 0; i < 20; ++i) add("行长 zhangcheng row " + std::to_string(i));
  catch_up();
  warm_search_connection(state().search_db.raw_mutex(), state().search_db.unsafe_value(), state().searches_running,
                         state().searches_done, [] { return false; }, std::chrono::milliseconds(0));
  ASSERT_TRUE(state().search_db.unsafe_value().noted_history_order());
  const auto expect_scan_order = [&](const char* when) {
    for (const char* term : {"zhangcheng", "行长", "hello"})
      EXPECT_EQ(indexed(term), scanned(term)) << when << ", " << term;
  };
  expect_scan_order("as noted");
  const std::vector<std::int64_t> before = scanned("zhangcheng");
  ASSERT_GT(before.size(), 3u);
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET is_pinned = 1 WHERE id = ?1", before.back()));
  expect_scan_order("after a pin");
  ASSERT_TRUE(
      db().execute("UPDATE clipboard_history SET created_at = ?1 WHERE id = ?2", ++clock_, before[before.size() - 2]));
  expect_scan_order("after a row moved up");
  EXPECT_NE(indexed("zhangcheng"), before);
}

TEST_F(HistorySearch, AnIndexMadeAnewAndRemovedRowsLeftInItAreMergedAwayWhileAnswersStayExact) {
  fill();
  // Rows of varied words, enough for a merge of several steps of what is left.
  std::mt19937 random(11);
  const char* const words[] = {"hello", "world", "中文", "报告", "lüse", "银行", "quarter", "长城", "xylophone"};
  for (int i = 0; i < 600; ++i) {
    std::string text = "row " + std::to_string(i);
    const std::string preview = text;
    for (int w = 0; w < 300; ++w) text += " " + std::string(words[random() % 9]) + std::to_string(random() % 5000);
    add(text, "text", preview);
  }
  const auto count_of = [&](const char* sql) {
    auto stmt = db().prepare(sql);
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt ? sqlite3_column_int64(stmt->handle(), 0) : -1;
  };
  const auto index_blocks = [&] { return count_of("SELECT count(*) FROM grams.clipboard_grams_data"); };
  const auto segments = [&] { return count_of("SELECT count(DISTINCT segid) FROM grams.clipboard_grams_idx"); };
  // The index made from the start, step after step, lies in many segments: it is merged into one.
  catch_up();
  EXPECT_GT(segments(), 4);
  ASSERT_TRUE(search_grams_merge_due(db()).value_or(false));
  while (search_grams_merge_step(db()).value_or(false)) {
  }
  EXPECT_EQ(segments(), 1);
  expect_index_intact();
  EXPECT_FALSE(search_grams_merge_due(db()).value_or(true));
  ASSERT_TRUE(trim_history_to_max(db(), 300));
  catch_up();
  ASSERT_TRUE(search_grams_merge_due(db()).value_or(false));
  const std::int64_t blocks_before = index_blocks();

  ASSERT_TRUE(search_grams_merge_step(db()).value_or(false));
  expect_agreement("part way through a merge");
  // A row indexed part way starts the merge over, which still comes to its end.
  add("captured during the merge 中文 hello");
  catch_up();
  expect_agreement("a row indexed part way through a merge");
  int steps = 0;
  while (search_grams_merge_step(db()).value_or(false)) ASSERT_LT(++steps, 1000);
  ASSERT_GT(steps, 1);
  expect_agreement("after the merge");
  expect_index_intact();
  EXPECT_LT(index_blocks(), blocks_before * 3 / 4);
  EXPECT_FALSE(search_grams_merge_due(db()).value_or(true));

  // The upkeep merges by itself once its index work has taken in enough removals.
  ASSERT_TRUE(trim_history_to_max(db(), 20));
  const std::int64_t blocks_unmerged = index_blocks();
  DatabaseUpkeep upkeep(upkeep_context());
  upkeep.round();
  EXPECT_FALSE(search_grams_merge_due(db()).value_or(true));
  EXPECT_LT(index_blocks(), blocks_unmerged);
  expect_agreement("after the upkeep's merge");
  expect_index_intact();
}

TEST_F(HistorySearch, ASearchOfAThousandTermsIsAnswered) {
  fill();
  std::string words;
  for (int i = 0; i < 1000; ++i) words += " w" + std::to_string(i);
  add("a pasted paragraph:" + words);
  catch_up();
  for (bool own_connection : {true, false}) {
    SCOPED_TRACE(own_connection ? "on the search connection" : "on the program's connection");
    if (!own_connection) close_search();
    EXPECT_EQ(indexed(words), holding("pasted paragraph"));
    EXPECT_EQ(indexed(words + " 中文").size(), 0u);
    std::string repeated;
    for (int i = 0; i < 600; ++i) repeated += " hello World";
    EXPECT_EQ(indexed(repeated), scanned("hello world"));
    EXPECT_FALSE(scanned("hello world").empty());
  }
  open_search();
}

// The bench's corpora at a small size, with the bench's query classes drawn from them: every query
// answers as the plain scan does, in pages from the first and from further on. Over 500 rows of the
// first, so that common terms take the page's walk through the history and rare ones the listed
// candidates; fewer of the long rows, which cost most to index, still more than a page asks of their
// signatures.
TEST_F(HistorySearch, GeneratedCorporaAnswerAsThePlainScan) {
  using bench::ChineseRows;
  for (ChineseRows rows : {ChineseRows::Mixed, ChineseRows::LongWords}) {
    SCOPED_TRACE(rows == ChineseRows::Mixed ? "Chinese of every size" : "long rows of real words");
    ASSERT_TRUE(db().execute_batch("DELETE FROM clipboard_history;"));
    catch_up();
    bench::CorpusMaker maker((dir_.path() / "files").string(), rows, 65 + static_cast<std::uint32_t>(rows));
    const auto entries = maker.entries(rows == ChineseRows::Mixed ? 600 : 300);
    // Each row's bytes as a search may find them, to draw queries that match and queries that do not.
    std::vector<std::string> haystacks;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      const std::string preview = history_preview(e.content, e.type);
      add(e.content, e.type, preview, i % 97 == 5 ? 1 : 0);
      if (i % 9 == 0) --clock_;  // rows of the same time: their ids order them
      const SearchKeys keys = compute_search_keys(search_text_of(e.type, e.content, preview));
      haystacks.push_back(unicode_lower(e.type == "image" ? "" : e.content) + "\n" + unicode_lower(preview) + "\n" +
                          search_key::gram_text(keys.pinyin) + "\n" + search_key::gram_text(keys.initials));
    }
    catch_up();
    const auto classes = maker.queries(entries, [&](const std::string& q) {
      const auto terms = history_search_terms(q);
      return std::any_of(haystacks.begin(), haystacks.end(), [&](const std::string& h) {
        return std::all_of(terms.begin(), terms.end(), [&](const std::string& t) {
          return memmem(h.data(), h.size(), t.data(), t.size()) != nullptr;
        });
      });
    });
    // Every fourth query of each class and outcome: the plain scan of long rows is the test's cost.
    std::size_t found_some = 0;
    for (const auto& c : classes) {
      for (std::size_t k = 0; k < c.queries.size(); k += 4) {
        const auto& q = c.queries[k];
        const std::vector<std::int64_t> all = scanned(q.text);
        found_some += all.empty() ? 0 : 1;
        EXPECT_EQ(indexed(q.text), std::vector(all.begin(), all.begin() + std::min<std::size_t>(all.size(), 500)))
            << c.name << ": " << q.text;
        auto page = test::run_bound_command(app(), "get_clipboard_history",
                                            Json{{"options", {{"search", q.text}, {"limit", 20}, {"offset", 30}}}});
        ASSERT_TRUE(page) << page.error();
        std::vector<std::int64_t> ids;
        for (const auto& r : *page) ids.push_back(r["id"].get<std::int64_t>());
        const std::size_t from = std::min<std::size_t>(all.size(), 30), to = std::min<std::size_t>(all.size(), 50);
        EXPECT_EQ(ids, std::vector(all.begin() + from, all.begin() + to)) << c.name << ", second page: " << q.text;
      }
    }
    // The table must not agree trivially: hundreds of the queries find something.
    EXPECT_GT(found_some, 60u);
  }
}

TEST_F(HistorySearch, TruncatingTheHistoryFileUnderRunningSearchesLeavesTheProgramRunning) {
  fill();
  for (int i = 0; i < 400; ++i) add("row " + std::to_string(i) + " " + std::string(3000, 'a' + i % 26) + " hello");
  catch_up();
  ASSERT_TRUE(db().execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
  // Searches have read every page; then another program cuts the file short.
  for (const char* q : kQueries) (void)indexed(q);
  std::filesystem::resize_file(dir_.path() / "clipboard.db", 4096);
  for (const char* q : kQueries) {
    // An answer or a database error, but the process lives on.
    (void)test::run_bound_command(app(), "get_clipboard_history", Json{{"options", {{"search", q}, {"limit", 500}}}});
  }
  close_search();
  (void)test::run_bound_command(app(), "get_clipboard_history", Json{{"options", {{"search", "hello"}}}});
}

}  // namespace
}  // namespace vexlo
