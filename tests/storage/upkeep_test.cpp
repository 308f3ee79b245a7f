#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "storage/search_grams.hpp"
#include "storage/search_index.hpp"
#include "util/text_case.hpp"
#include "storage/search_warmup.hpp"
#include "storage/upkeep.hpp"
#include "storage_fixture.hpp"
#include "storage/file_holder.hpp"
#include "util/path_text.hpp"
#include "util/sha256.hpp"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::exec;
using test::query_i64;
using test::query_texts;
namespace fs = std::filesystem;

void touch(const fs::path& file, std::uintmax_t size = 10) {
  { std::ofstream(file, std::ios::binary) << "x"; }
  fs::resize_file(file, size);  // sparse, so large sizes cost nothing
}

// ---- preview cache ----

class PreviewCache : public ::testing::Test {
 protected:
  test::TempDir data;
  std::mutex cache_lock, state_lock;
  std::set<std::string> registered;
  PreviewCacheAccess cache{data.path() / "preview-cache", &cache_lock, &state_lock,
                           [this](const std::string& lowered) { return registered.contains(lowered); }};
  fs::file_time_type now = fs::file_time_type::clock::now();

  PreviewCache() { fs::create_directories(cache.dir); }

  fs::path add(const std::string& name, std::chrono::seconds age, std::uintmax_t size = 10) {
    fs::path file = cache.dir / path_from_utf8(name);
    touch(file, size);
    fs::last_write_time(file, now - age);
    return file;
  }
};

TEST_F(PreviewCache, ByAgeSparingFilesInUseAndForeignEntries) {
  fs::path young = add("剪贴板图片-young.png", 10min);
  fs::path old = add("剪贴板图片-old.png", 2h, 100);
  fs::path shown = add("剪贴板图片-SHOWN.png", 2h);
  registered.insert(unicode_lower(path_to_utf8(shown)));
  fs::path foreign = add("other.png", 2h);
  const fs::path folder = cache.dir / path_from_utf8("剪贴板图片-folder");
  const fs::path link = cache.dir / path_from_utf8("剪贴板图片-link");
  fs::create_directory(folder);
#ifndef _WIN32  // the Windows standard library makes no symbolic links
  fs::create_symlink(old, link);
#endif
  fs::path future = add("剪贴板图片-future.png", -1h);

  EXPECT_EQ(prune_preview_cache(cache, false, now), 100u);
  EXPECT_FALSE(fs::exists(old));
  for (const fs::path& p : {young, shown, foreign, future, folder}) EXPECT_TRUE(fs::exists(p)) << p;
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(link));
#endif

  // With force every file not in use goes, unless its time lies in the future.
  EXPECT_EQ(prune_preview_cache(cache, true, now), 10u);
  EXPECT_FALSE(fs::exists(young));
  EXPECT_TRUE(fs::exists(shown) && fs::exists(future) && fs::exists(foreign));
}

TEST_F(PreviewCache, BySizeOldestFirstUntilUnderTheLimit) {
  constexpr std::uintmax_t kMiB = 1024 * 1024;
  fs::path a = add("剪贴板图片-a", 30min, 30 * kMiB);
  fs::path b = add("剪贴板图片-b", 20min, 30 * kMiB);
  fs::path shown = add("剪贴板图片-c", 40min, 10 * kMiB);
  fs::path d = add("剪贴板图片-d", 10min, 5 * kMiB);
  registered.insert(unicode_lower(path_to_utf8(shown)));

  EXPECT_EQ(prune_preview_cache(cache, false, now), 30 * kMiB);  // 75 MiB → 45 MiB
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b) && fs::exists(shown) && fs::exists(d));
}

TEST_F(PreviewCache, MissingFolderFreesNothing) {
  cache.dir = data.path() / "absent";
  EXPECT_EQ(prune_preview_cache(cache, true, now), 0u);
}

TEST_F(PreviewCache, WaitsForTheCacheLock) {
  add("剪贴板图片-old", 2h);
  std::unique_lock held(cache_lock);
  std::atomic<bool> done = false;
  std::thread pruner([&] {
    prune_preview_cache(cache, false, now);
    done = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done);
  held.unlock();
  pruner.join();
  EXPECT_TRUE(done);
}

// ---- upkeep passes ----

struct Recorder {
  std::vector<std::string> events;
  std::vector<std::pair<std::string, std::string>> notices;
  int log_prunes = 0;
};

class Upkeep : public ::testing::Test {
 protected:
  test::TempDir data;
  Database db = test::open_or_fail(data.path());
  std::mutex db_mutex, cache_lock, state_lock;
  Recorder seen;
  bool protect = true;
  UpkeepContext ctx;

  Upkeep() {
    ctx.db_mutex = &db_mutex;
    ctx.db = &db;
    ctx.retain_days = [] { return 60; };
    ctx.protect_pinned_favorite_files = [this] { return protect; };
    ctx.emit = [this](const std::string& name, const nlohmann::json&) { seen.events.push_back(name); };
    ctx.notify = [this](const std::string& title, const std::string& body) -> std::expected<void, std::string> {
      seen.notices.emplace_back(title, body);
      return {};
    };
    ctx.prune_log_files = [this] { ++seen.log_prunes; };
    ctx.preview_cache = {data.path() / "preview-cache", &cache_lock, &state_lock, nullptr};
    ctx.format_files_content = [](const std::vector<std::string>& paths, bool cut) {
      nlohmann::ordered_json json;
      json["paths"] = paths;
      json["cut"] = cut;
      return json.dump();
    };
    ctx.files_preview_text = [](const std::string& content) {
      std::string out;
      auto json = nlohmann::json::parse(content);
      for (const auto& p : json["paths"]) {
        std::string path = p.get<std::string>();
        out += (out.empty() ? "" : "、") + path.substr(path.find_last_of("/\\") + 1);
      }
      return out;
    };
  }

  std::string file(const std::string& name) {
    fs::path p = data.path() / path_from_utf8(name);
    touch(p);
    return path_to_utf8(p);
  }
  std::string gone(const std::string& name) { return path_to_utf8(data.path() / path_from_utf8(name)); }

  std::int64_t files_entry(const std::vector<std::string>& paths, std::int64_t pinned = 0, bool cut = true) {
    std::string content = ctx.format_files_content(paths, cut);
    std::int64_t id = test::insert_history(db, content, "files", 1, pinned, 0, "old preview");
    exec(db, "UPDATE clipboard_history SET content_hash = '" + sha256_hex(content) + "' WHERE id = " +
                 std::to_string(id));
    return id;
  }
  std::int64_t raw_files_entry(const std::string& content) { return test::insert_history(db, content, "files", 1); }
  bool exists(std::int64_t id) {
    return query_i64(db, "SELECT COUNT(*) FROM clipboard_history WHERE id = " + std::to_string(id)) == 1;
  }
  std::string column(std::int64_t id, const std::string& name) {
    auto v = query_texts(db, "SELECT " + name + " FROM clipboard_history WHERE id = " + std::to_string(id));
    return v.empty() ? "<gone>" : v[0];
  }
};

TEST_F(Upkeep, FileCleanupDeletesAndTrims) {
  std::string kept_a = file("a.txt"), kept_b = file("b.txt");
  std::int64_t vanished = files_entry({gone("x.txt")});
  std::int64_t partly = files_entry({kept_a, gone("y.txt"), kept_b});
  std::int64_t partly2 = files_entry({gone("z.txt"), kept_b}, 0, false);
  std::int64_t intact = files_entry({kept_a});
  std::int64_t pinned = files_entry({gone("p.txt")}, 1);
  std::int64_t unreadable = raw_files_entry("not json");
  std::int64_t empty = raw_files_entry(R"({"paths":[]})");
  std::int64_t text = test::insert_history(db, gone("t.txt"), "text", 1);
  // Another writer's bytes that are not UTF-8: the path as read names no file, yet the row stays as stored.
  std::string not_utf8_content = ctx.format_files_content({gone("n.txt")}, false);
  not_utf8_content.insert(not_utf8_content.find(".txt"), "\xFF");
  std::int64_t not_utf8 = raw_files_entry(not_utf8_content);

  auto outcome = file_cleanup_pass(ctx);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->deleted, 2);
  EXPECT_EQ(outcome->trimmed, 2);
  EXPECT_FALSE(exists(vanished));
  EXPECT_FALSE(exists(unreadable));
  for (std::int64_t id : {intact, pinned, empty, text, not_utf8}) EXPECT_TRUE(exists(id)) << id;
  EXPECT_TRUE(test::holds_bytes(db, "clipboard_history", "content", not_utf8, not_utf8_content));

  std::string trimmed = ctx.format_files_content({kept_a, kept_b}, true);
  EXPECT_EQ(column(partly, "content"), trimmed);
  EXPECT_EQ(column(partly, "content_hash"), sha256_hex(trimmed));
  EXPECT_EQ(column(partly, "preview"), "a.txt、b.txt");
  EXPECT_EQ(column(partly2, "content"), ctx.format_files_content({kept_b}, false));
  EXPECT_EQ(query_texts(db, "SELECT pinyin FROM clipboard_search WHERE record_id = " + std::to_string(partly)),
            std::vector<std::string>{compute_search_keys(trimmed + "\na.txt、b.txt").pinyin});

  EXPECT_EQ(seen.events, std::vector<std::string>{"clipboard-cleaned"});
  ASSERT_EQ(seen.notices.size(), 1u);
  EXPECT_EQ(seen.notices[0].first, "失效文件条目已自动清理");
  EXPECT_EQ(seen.notices[0].second, "文件不可访问：已清除 2 条，精简 2 条");

  // Nothing left to do: no event, no notice.
  auto again = file_cleanup_pass(ctx);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->deleted + again->trimmed, 0);
  EXPECT_EQ(seen.events.size(), 1u);
}

TEST_F(Upkeep, FileCleanupProtectionFollowsTheSetting) {
  std::int64_t pinned = files_entry({gone("p.txt")}, 1);
  ASSERT_TRUE(file_cleanup_pass(ctx));
  EXPECT_TRUE(exists(pinned));
  protect = false;
  ASSERT_TRUE(file_cleanup_pass(ctx));
  EXPECT_FALSE(exists(pinned));
  EXPECT_EQ(seen.notices.back().second, "文件不可访问：已清除 1 条");
}

TEST_F(Upkeep, FileCleanupLeavesRowsChangedMeanwhile) {
  std::int64_t edited = files_entry({gone("e.txt")});
  std::int64_t pinned_meanwhile = files_entry({gone("f.txt")});
  ctx.path_exists = [&](const std::string&) {
    // A command edits one row and pins the other between the read and the change.
    exec(db, "UPDATE clipboard_history SET content = '{\"paths\":[\"/new\"]}' WHERE id = " + std::to_string(edited));
    exec(db, "UPDATE clipboard_history SET is_pinned = 1 WHERE id = " + std::to_string(pinned_meanwhile));
    return false;
  };
  auto outcome = file_cleanup_pass(ctx);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->deleted, 0);
  EXPECT_TRUE(exists(edited) && exists(pinned_meanwhile));
  EXPECT_TRUE(seen.notices.empty());
}

TEST_F(Upkeep, FileCleanupStopsAtAnUnreadableRowWithoutDeleting) {
  std::int64_t vanished = files_entry({gone("x.txt")});
  exec(db, "INSERT INTO clipboard_history (content, content_type, created_at) VALUES (x'00', 'files', 2)");
  auto outcome = file_cleanup_pass(ctx);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("数据库错误: "));
  EXPECT_TRUE(exists(vanished));
  EXPECT_TRUE(seen.events.empty());
}

TEST(FileCleanupNotice, PartsWithZeroAreLeftOut) {
  EXPECT_EQ(file_cleanup_notice_body(1, 2), "文件不可访问：已清除 1 条，精简 2 条");
  EXPECT_EQ(file_cleanup_notice_body(2, 0), "文件不可访问：已清除 2 条");
  EXPECT_EQ(file_cleanup_notice_body(0, 3), "文件不可访问：精简 3 条");
}

TEST_F(Upkeep, ThumbnailPassesWorkInBurstsOutsideTheLockAndTryEachImageOnce) {
  for (int i = 0; i < 25; ++i) test::insert_history(db, "data:image/png;base64,I" + std::to_string(i), "image", i);
  test::insert_history(db, "https://not-a-data-url", "image", 100);
  std::int64_t has_thumb = test::insert_history(db, "data:image/png;base64,T", "image", 101);
  exec(db, "UPDATE clipboard_history SET thumb = 'kept' WHERE id = " + std::to_string(has_thumb));
  int calls = 0;
  ctx.make_thumbnail_data_url = [&](const std::string& url) -> std::optional<std::string> {
    ++calls;
    // Other database users must not wait for the decoding.
    bool lock_free = ctx.db_mutex->try_lock();
    if (lock_free) ctx.db_mutex->unlock();
    EXPECT_TRUE(lock_free);
    if (url.ends_with("I3")) return std::nullopt;  // undecodable: stays without a thumbnail
    return "thumb:" + url.substr(url.size() - 3);
  };
  std::unordered_set<std::int64_t> tried;
  EXPECT_TRUE(thumbnail_pass(ctx, tried));
  EXPECT_EQ(calls, 20);
  EXPECT_TRUE(thumbnail_pass(ctx, tried));
  EXPECT_EQ(calls, 25);
  EXPECT_FALSE(thumbnail_pass(ctx, tried));
  EXPECT_EQ(calls, 25);
  EXPECT_EQ(query_i64(db, "SELECT COUNT(*) FROM clipboard_history WHERE thumb LIKE 'thumb:%'"), 24);
  EXPECT_EQ(column(has_thumb, "thumb"), "kept");
}

TEST_F(Upkeep, ThumbnailBackfillStopsTenSecondsAfterItsStart) {
  auto clock = std::chrono::steady_clock::time_point{};
  ctx.steady_now = [&] { return clock; };
  ctx.sleep = [&](std::chrono::milliseconds d) { clock += d + 1900ms; };  // each burst "takes" 2 s
  int calls = 0;
  ctx.make_thumbnail_data_url = [&](const std::string&) -> std::optional<std::string> {
    ++calls;
    return std::nullopt;
  };
  for (int i = 0; i < 200; ++i) test::insert_history(db, "data:image/png;base64,I" + std::to_string(i), "image", i);
  run_thumb_backfill(ctx);
  EXPECT_EQ(calls, 5 * 20);
}

TEST_F(Upkeep, LoopsKeepTheirScheduleAndEndWhenQuitting) {
  struct Case {
    void (*run)(const UpkeepContext&);
    std::vector<std::chrono::milliseconds> sleeps;
  };
  const Case cases[] = {
      {run_resource_maintenance, {60s, 300s, 300s}},
      {run_retention_cleanup, {5s, 3600s, 3600s}},
      {run_file_cleanup, {3s, 120s, 120s}},
  };
  for (const Case& c : cases) {
    std::vector<std::chrono::milliseconds> sleeps;
    ctx.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
    ctx.quitting = [&] { return sleeps.size() == 3; };
    c.run(ctx);
    EXPECT_EQ(sleeps, c.sleeps);
  }
  EXPECT_EQ(seen.log_prunes, 2);
}

TEST_F(Upkeep, RetentionPassUsesTheSetting) {
  ctx.now_ms = [] { return std::int64_t{100} * 86'400'000; };
  std::int64_t old = test::insert_history(db, "old", "text", 1);
  ctx.retain_days = [] { return 0; };
  retention_pass(ctx);
  EXPECT_TRUE(exists(old));
  ctx.retain_days = [] { return 60; };
  retention_pass(ctx);
  EXPECT_FALSE(exists(old));
  EXPECT_EQ(seen.events, std::vector<std::string>{"clipboard-cleaned"});
}

TEST_F(Upkeep, MaintenanceDoesNotWaitForABusyDatabase) {
  std::unique_lock busy(db_mutex);
  std::thread worker([&] { resource_maintenance_pass(ctx); });  // must not wait for the lock
  worker.join();
  busy.unlock();
  EXPECT_EQ(seen.log_prunes, 1);
  resource_maintenance_pass(ctx);
  EXPECT_EQ(seen.log_prunes, 2);
}

TEST_F(Upkeep, TheDatabaseUpkeepCopiesTheLogBackAfterCommits) {
  std::atomic<bool> quit{false};
  ctx.quitting = [&] { return quit.load(); };
  std::thread upkeep([this] { run_database_upkeep(ctx); });
  std::shared_ptr<CommitWatch> watch;
  {
    std::lock_guard lock(db_mutex);
    watch = db.watch_commits();  // the one the thread watches: SQLite no longer checkpoints by itself
  }
  // Commits of some forty pages each until the log is long; then nothing, until the thread's own
  // commits (the index of those rows) have paused for more than a second too; then a capture.
  const std::string text(6000, 'x');
  int most = 0, last = 0;
  const auto commit = [&](int i, int rows) {
    {
      std::lock_guard lock(db_mutex);
      exec(db, "BEGIN");
      for (int row = 0; row < rows; ++row) test::insert_history(db, text + std::to_string(i * 100 + row), "text", i);
      exec(db, "COMMIT");
    }
    std::lock_guard lock(watch->mutex);
    last = watch->log_pages;
    most = std::max(most, last);
  };
  for (int i = 0; i < 300 && most < 1000; ++i) commit(i, 12);
  // Under load the thread's own index work can keep it from its copy for a while: each probe commit
  // follows a pause, and one that finds the log copied back ends the wait.
  const auto wait_for_quiet = [&] {
    std::uint64_t seen = 0;
    auto still_since = std::chrono::steady_clock::now();
    for (const auto give_up = still_since + 60s; std::chrono::steady_clock::now() < give_up;) {
      std::this_thread::sleep_for(100ms);
      std::uint64_t commits = 0;
      {
        std::lock_guard lock(watch->mutex);
        commits = watch->commits;
      }
      if (commits != seen) {
        seen = commits;
        still_since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - still_since >= 1600ms) {
        return;  // a second of quiet, and the thread's wait is 500 ms at most
      }
    }
  };
  for (int probe = 0; probe < 10 && (probe == 0 || last >= most / 2); ++probe) {
    wait_for_quiet();
    commit(1000 + probe, 1);
  }
  quit.store(true);
  upkeep.join();
  EXPECT_GE(most, 1000);
  EXPECT_LT(last, most / 2) << "the log was never copied back";
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

// Rounds of the database upkeep on an injected clock: no real waiting.
class DatabaseUpkeepRounds : public Upkeep {
 protected:
  std::chrono::steady_clock::time_point now{};
  std::shared_ptr<CommitWatch> watch;

  DatabaseUpkeepRounds() {
    ctx.sleep = [](std::chrono::milliseconds) {};
    ctx.steady_now = [this] { return now; };
    watch = db.watch_commits();
  }

  // A capture's commit: it does not wait for the disk.
  void relaxed_commit(const std::string& content) {
    RelaxedSync relaxed(db);
    test::insert_history(db, content, "text", 1);
  }
  std::pair<std::uint64_t, std::uint64_t> commits_and_durable() {
    std::lock_guard lock(watch->mutex);
    return {watch->commits, watch->durable_commits};
  }
  bool all_durable() {
    auto [commits, durable] = commits_and_durable();
    return commits > 0 && durable == commits;
  }

  // A search connection as the program opens it, handed to the upkeep with its lock and counts.
  struct SearchConnection {
    Database db;
    std::mutex mutex;
    std::atomic<int> running = 0;
    std::atomic<std::uint64_t> done = 0;
    int cache_used() {
      int used = 0, most = 0;
      sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &most, 0);
      return used;
    }
  };
  std::unique_ptr<SearchConnection> attach_search_connection() {
    auto opened = open_search_connection(path_to_utf8(data.path() / "clipboard.db"));
    EXPECT_TRUE(opened) << opened.error();
    if (!opened) return nullptr;
    auto search = std::unique_ptr<SearchConnection>(new SearchConnection{std::move(*opened)});
    ctx.search_mutex = &search->mutex;
    ctx.search_db = &search->db;
    ctx.searches_running = &search->running;
    ctx.searches_done = &search->done;
    return search;
  }
};

TEST_F(DatabaseUpkeepRounds, RelaxedCommitsBecomeDurableWithinHalfASecond) {
  DatabaseUpkeep upkeep(ctx);
  relaxed_commit("first 中文");
  upkeep.round();
  EXPECT_TRUE(all_durable()) << "the first commits are made durable at once";

  relaxed_commit("second");
  now += 100ms;
  upkeep.round();
  EXPECT_FALSE(all_durable()) << "at most one sync in 500 ms";
  now += 450ms;
  upkeep.round();
  EXPECT_TRUE(all_durable());

  // The log is synced, not copied back: a reader of an older snapshot does not hold that up.
  Database reader = test::open_or_fail(data.path());
  exec(reader, "BEGIN");
  EXPECT_EQ(query_i64(reader, "SELECT COUNT(*) FROM clipboard_history"), 2);
  relaxed_commit("third");
  now += 600ms;
  upkeep.round();
  EXPECT_TRUE(all_durable());
  exec(reader, "COMMIT");
}

// Copying the log back lets the next commit start it over, which syncs its header: a capture would
// wait for the disk. So the log is copied back only once commits pause (or when it grew long).
TEST_F(DatabaseUpkeepRounds, TheLogIsCopiedBackOnceCommitsPause) {
  DatabaseUpkeep upkeep(ctx);
  const auto log_pages = [&] {
    std::lock_guard lock(watch->mutex);
    return watch->log_pages;
  };
  // Whether the log started over at a new commit: it then holds that commit's frames only, else
  // more than before.
  int last = 0;
  const auto started_over = [&](const std::string& content) {
    relaxed_commit(content);
    const bool over = log_pages() <= last;
    last = log_pages();
    return over;
  };
  // Rounds a second apart without captures: the first ones may still commit index work.
  const auto pause_with_rounds = [&] {
    for (int i = 0; i < 3; ++i) {
      now += 1100ms;
      upkeep.round();
    }
  };
  // The first commits are copied back at once: the other connection opens the log then.
  relaxed_commit("opening");
  upkeep.round();
  (void)started_over("first after");
  for (int i = 0; i < 8; ++i) {
    EXPECT_FALSE(started_over("going on " + std::to_string(i))) << i;
    now += 300ms;
    upkeep.round();
  }
  EXPECT_TRUE(all_durable());

  // A reader of an older snapshot keeps the copy from catching up; it is tried again at the next turn.
  Database reader = test::open_or_fail(data.path());
  exec(reader, "BEGIN");
  EXPECT_GT(query_i64(reader, "SELECT COUNT(*) FROM clipboard_history"), 0);
  (void)started_over("before the pause");
  pause_with_rounds();
  EXPECT_FALSE(started_over("behind the reader"));
  exec(reader, "COMMIT");
  pause_with_rounds();
  EXPECT_TRUE(started_over("after the pause"));

  // Copies without a pause: the log is copied back and starts over once it passes about 16 MiB, not
  // only at a pause.
  int most = 0;
  for (int i = 0; i < 400; ++i) {
    relaxed_commit("long " + std::to_string(i) + std::string(100'000, 'a' + i % 26));
    most = std::max(most, log_pages());
    now += 300ms;
    upkeep.round();
  }
  EXPECT_GT(last, 0);
  EXPECT_LT(most, 5000) << "frames: 4 KiB each";
}

// Cutting a long log file short holds the log's write lock while the file system frees its blocks:
// a capture that starts the log over during a burst of copies must not do it. The upkeep cuts the
// file back to 16 MiB once commits pause, a step at a time, and keeps every row.
TEST_F(DatabaseUpkeepRounds, TheLogFileIsCutBackOnceCommitsPauseNeverByACapture) {
  DatabaseUpkeep upkeep(ctx);
  const fs::path log = path_from_utf8(sqlite3_filename_wal(sqlite3_db_filename(db.handle(), "main")));
  constexpr std::uintmax_t kMiB = 1 << 20;
  for (int i = 0; i < 40; ++i) {
    RelaxedSync relaxed(db);
    exec(db, "INSERT INTO notes (content, created_at, updated_at) VALUES (hex(randomblob(524288)), 1, 1)");
  }
  relaxed_commit("burst");
  ASSERT_GT(fs::file_size(log), 40 * kMiB);

  // Copied back by another connection; the next capture starts the log over and leaves its file long.
  Database other = test::open_or_fail(data.path());
  EXPECT_EQ(query_i64(other, "PRAGMA wal_checkpoint(PASSIVE)"), 0) << "busy";
  relaxed_commit("starts the log over");
  {
    std::lock_guard lock(watch->mutex);
    EXPECT_LT(watch->log_pages, 100) << "the capture did not start the log over";
  }
  EXPECT_GT(fs::file_size(log), 40 * kMiB);

  // A reader of the log keeps it from starting over, and so from being cut; once it lets go, the
  // file is cut, with no commit to bring that about.
  exec(other, "BEGIN");
  EXPECT_EQ(query_i64(other, "SELECT COUNT(*) FROM notes"), 40);
  for (int i = 0; i < 3; ++i) {
    now += 1100ms;
    upkeep.round();
  }
  EXPECT_GT(fs::file_size(log), 40 * kMiB);
  exec(other, "COMMIT");
  for (int i = 0; i < 3; ++i) {
    now += 1100ms;
    upkeep.round();
  }
  EXPECT_LE(fs::file_size(log), 16 * kMiB);
  EXPECT_EQ(query_i64(other, "SELECT COUNT(*) FROM notes"), 40);
  EXPECT_EQ(query_i64(other, "SELECT COUNT(*) FROM clipboard_history"), 2);
  EXPECT_EQ(query_texts(other, "PRAGMA integrity_check").at(0), "ok");
}

#ifndef _WIN32
// A read in another program held the copy-back short while copies grew the log's file long. Once it
// lets go, copies that keep coming (never a pause of a second) see the file cut back to 16 MiB: each
// copy-back among them starts the log over and cuts a step.
TEST_F(DatabaseUpkeepRounds, ALogFileGrownBehindAReaderIsCutBackWhileCopiesKeepComing) {
  DatabaseUpkeep upkeep(ctx);
  const fs::path log = path_from_utf8(sqlite3_filename_wal(sqlite3_db_filename(db.handle(), "main")));
  constexpr std::uintmax_t kMiB = 1 << 20;
  relaxed_commit("before the read");
  upkeep.round();
  std::optional<test::Holder> reader(std::in_place, test::Holder::Kind::LongRead, data.path());
  int notes = 0;
  while (fs::file_size(log) <= 64 * kMiB && notes < 200) {
    {
      RelaxedSync relaxed(db);
      exec(db, "INSERT INTO notes (content, created_at, updated_at) VALUES (hex(randomblob(524288)), 1, 1)");
    }
    ++notes;
    now += 100ms;
    upkeep.round();
  }
  ASSERT_GT(fs::file_size(log), 64 * kMiB);
  reader.reset();

  int copies = 0;
  for (; copies < 30 && fs::file_size(log) > 16 * kMiB; ++copies) {
    relaxed_commit("after the read " + std::to_string(copies));
    now += 100ms;
    upkeep.round();
  }
  EXPECT_LE(fs::file_size(log), 16 * kMiB) << copies << " copies 100 ms apart";
  Database other = test::open_or_fail(data.path());
  EXPECT_EQ(query_i64(other, "SELECT COUNT(*) FROM notes"), notes);
  EXPECT_EQ(query_i64(other, "SELECT COUNT(*) FROM clipboard_history"), copies + 1);
  EXPECT_EQ(query_texts(other, "PRAGMA integrity_check").at(0), "ok");
}
#endif

TEST_F(DatabaseUpkeepRounds, IndexesWhileTheLockIsHeldAndPrunesTheQueueOncePaused) {
  DatabaseUpkeep upkeep(ctx);
  const auto pending = [&] {
    return query_i64(db, "SELECT COUNT(*) FROM clipboard_history WHERE id > COALESCE((SELECT s.indexed_through "
                         "FROM grams.clipboard_grams_state s, clipboard_grams_epoch e WHERE s.generation = e.generation), 0)");
  };
  const auto queued = [&] { return query_i64(db, "SELECT COUNT(*) FROM clipboard_grams_queue"); };
  for (int i = 0; i < 40; ++i) relaxed_commit("row " + std::to_string(i) + " 中文 " + std::string(2000, 'a' + i % 26));
  EXPECT_EQ(queued(), 0) << "new rows wait above the indexed ones, unqueued";
  exec(db, "DELETE FROM clipboard_history WHERE id % 3 = 0");
  EXPECT_EQ(pending(), 27);

  // The index is written on the upkeep's own connection: captures holding the lock do not stop it.
  {
    std::unique_lock hold(db_mutex);
    std::atomic<bool> indexed = false;
    std::thread worker([&] {
      upkeep.round();
      indexed = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (pending() > 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pending(), 0);
    hold.unlock();
    worker.join();
    EXPECT_TRUE(indexed);
  }

  // Removals are queued in the history's file; once taken in, they are pruned after a pause in captures.
  exec(db, "DELETE FROM clipboard_history WHERE id % 3 = 1");
  EXPECT_GT(queued(), 0);
  upkeep.round();
  EXPECT_GT(queued(), 0) << "a capture came just now";
  now += 100ms;
  for (int i = 0; i < 3; ++i) upkeep.round();
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(query_i64(db, "SELECT COUNT(*) FROM grams.clipboard_grams WHERE clipboard_grams MATCH '\"x61\"'"),
            query_i64(db, "SELECT COUNT(*) FROM clipboard_history WHERE content LIKE '%a%'"));
  exec(db, "INSERT INTO grams.clipboard_grams(clipboard_grams) VALUES ('integrity-check')");
}

TEST_F(DatabaseUpkeepRounds, TheSearchConnectionsPageCacheIsGivenBackOnceSearchesPause) {
  for (int i = 0; i < 300; ++i) test::insert_history(db, "row " + std::to_string(i) + " " + std::string(3000, 'a' + i % 26), "text", 1);
  auto search = attach_search_connection();
  ASSERT_TRUE(search);
  const auto a_search = [&] {
    EXPECT_EQ(query_i64(search->db, "SELECT COUNT(*) FROM clipboard_search WHERE instr(pinyin, '#') = 0"), 300);
    ++search->done;
  };
  DatabaseUpkeep upkeep(ctx);
  a_search();
  const int held = search->cache_used();
  EXPECT_GT(held, 1'000'000) << "the searches' pages stay cached between them";
  upkeep.round();
  now += 9s;
  a_search();
  upkeep.round();
  now += 9s;
  upkeep.round();
  EXPECT_GE(search->cache_used(), held) << "kept while a user searches";
  now += 2s;
  search->running = 1;  // a search under way keeps it
  upkeep.round();
  EXPECT_GE(search->cache_used(), held);
  search->running = 0;
  upkeep.round();
  EXPECT_LT(search->cache_used(), held / 10);

  // Searches made while the index catches up on many copies: the pause is counted during that round.
  a_search();
  ASSERT_GT(search->cache_used(), held / 2);
  for (int i = 0; i < 300; ++i) test::insert_history(db, "more " + std::to_string(i) + std::string(3000, 'b'), "text", 1);
  ctx.steady_now = [this] { return now += 200ms; };
  DatabaseUpkeep catching_up(ctx);
  catching_up.round();
  EXPECT_LT(search->cache_used(), held / 10);
}

// A catch-up on many long rows goes in one round, step after step: the index's log is copied back
// between the steps, so its file stays near the frames of one copy-back instead of holding all the
// grams made. Its size is looked at after every step (the upkeep reads the clock there).
TEST_F(DatabaseUpkeepRounds, TheIndexsLogStaysSmallThroughALongCatchUp) {
  std::mt19937 random(7);
  // Characters of several readings: each row's keys and signature are several times its text.
  const std::string several = "行长重还都了的得地和便着朝传乐数为觉调种单差";  // three bytes each
  for (int i = 0; i < 300; ++i) {
    std::string text = "row " + std::to_string(i) + " ";
    for (int c = 0; c < 2500; ++c) text += several.substr(random() % (several.size() / 3) * 3, 3);
    test::insert_history(db, text, "text", 1);
  }
  const fs::path index_log = data.path() / "clipboard.db-grams-wal";
  std::uintmax_t steps = 0, peak = 0;
  ctx.steady_now = [&] {
    std::error_code ec;
    peak = std::max(peak, fs::file_size(index_log, ec) * !ec);
    ++steps;
    return now;
  };
  DatabaseUpkeep upkeep(ctx);
  upkeep.round();
  ASSERT_EQ(query_i64(db, "SELECT COUNT(*) FROM clipboard_history WHERE id > (SELECT indexed_through FROM "
                          "grams.clipboard_grams_state)"),
            0);
  ASSERT_GT(steps, 100u);
  // About 1000 frames of 4 KiB, and the step that passed them; all the grams made take several times that.
  EXPECT_LE(peak, std::uintmax_t{6} << 20) << steps << " steps";
}

// 200 rows of 400 random numbers and words each: an index file of many grams (over 600 KB).
void insert_rows_of_many_grams(Database& db, unsigned seed) {
  std::mt19937 random(seed);
  const std::string words[] = {"报告", "银行", "长城", "重要", "quarter"};
  for (int i = 0; i < 200; ++i) {
    std::string text = "row " + std::to_string(i);
    for (int w = 0; w < 400; ++w) text += " " + std::to_string(random() % 100000) + words[random() % 5];
    test::insert_history(db, text, "text", 1);
  }
}

// The start's warm-up reads the whole index file into the search connection's cache, though it is
// larger than the connection's usual cache; the cache is back to that size once given back.
TEST_F(DatabaseUpkeepRounds, TheStartsWarmUpHoldsTheWholeIndexFileUntilTheCacheIsGivenBack) {
  insert_rows_of_many_grams(db, 5);
  auto search = attach_search_connection();
  ASSERT_TRUE(search);
  DatabaseUpkeep upkeep(ctx);
  upkeep.round();  // indexes the rows
  const auto index_bytes = static_cast<int>(fs::file_size(data.path() / "clipboard.db-grams"));
  ASSERT_GT(index_bytes, 600'000);  // over twice the usual cache below
  exec(search->db, "PRAGMA cache_size = -256");
  ASSERT_TRUE(usual_grams_cache_size(search->db));
  warm_search_connection(search->mutex, search->db, search->running, search->done, [] { return false; },
                         std::chrono::milliseconds(0));
  EXPECT_GT(search->cache_used(), index_bytes * 3 / 4) << "the usual cache holds less than a third of the file";
  now += 11s;
  upkeep.round();
  EXPECT_LT(search->cache_used(), 100'000);
  EXPECT_EQ(query_i64(search->db, "PRAGMA grams.cache_size"), -256);
}

// Pages of the ten newest rows (each with its search keys, as a search tests it) a connection reads
// from the file rather than its cache.
int newest_rows_read_from_file(Database& search) {
  int missed = 0, most = 0;
  sqlite3_db_status(search.handle(), SQLITE_DBSTATUS_CACHE_MISS, &missed, &most, 1);
  for (std::int64_t id = query_i64(search, "SELECT max(id) FROM clipboard_history"), last = id - 10; id > last; --id) {
    (void)query_i64(search, "SELECT length(h.content) + length(s.pinyin) + length(s.initials) FROM clipboard_history h "
                            "JOIN clipboard_search s ON s.record_id = h.id WHERE h.id = " + std::to_string(id));
  }
  sqlite3_db_status(search.handle(), SQLITE_DBSTATUS_CACHE_MISS, &missed, &most, 1);
  return missed;
}

// The warm-up reads the newest rows too, which a search tests first, and reads them again when another
// connection's commit made SQLite drop what the search connection had cached of the file (the start's
// own writes come a second after it, before a user's first search).
TEST_F(DatabaseUpkeepRounds, TheStartsWarmUpKeepsTheNewestRowsInTheCacheThroughACommit) {
  // Rows of many grams: the index's file, and so what the warm-up may hold, is larger than the newest rows.
  insert_rows_of_many_grams(db, 7);
  auto search = attach_search_connection();
  ASSERT_TRUE(search);
  DatabaseUpkeep upkeep(ctx);
  upkeep.round();  // indexes the rows
  {
    std::lock_guard lock(search->mutex);
    exec(search->db, "PRAGMA shrink_memory");
  }
  warm_search_connection(search->mutex, search->db, search->running, search->done, [] { return false; },
                         std::chrono::milliseconds(0));
  EXPECT_EQ(newest_rows_read_from_file(search->db), 0);

  {
    std::lock_guard lock(search->mutex);
    exec(search->db, "PRAGMA shrink_memory");
  }
  std::thread warming([&] {
    warm_search_connection(search->mutex, search->db, search->running, search->done, [] { return false; },
                           std::chrono::milliseconds(1500));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // mostly after the warm-up
  test::insert_history(db, "另一个程序之后复制的", "text", 2);
  warming.join();
  EXPECT_EQ(newest_rows_read_from_file(search->db), 0) << "the commit dropped the rows and nothing read them again";
}

}  // namespace
}  // namespace vexlo
