// Copies made while another program holds the history's file, its write lock or the file through a
// failed reopen are kept and written once it lets go: each once, in the order made, with the page
// answered within about a second meanwhile and the user told once.
#include <gtest/gtest.h>

#ifndef _WIN32  // the other process is this program started again through posix_spawn
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/clipboard_fixture.hpp"
#include "clipboard/kept_copies.hpp"
#include "clipboard/recorder.hpp"
#include "core/log.hpp"
#include "storage/file_holder.hpp"
#include "storage/upkeep.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Holder;

constexpr const char* kOutageTitle = "历史数据库暂时无法写入";

// The clipboard app with its database upkeep running on a thread of its own, as in the program.
class KeptCopies : public test::ClipboardApp {
 protected:
  void SetUp() override {
    ClipboardApp::SetUp();
    ctx_.db_mutex = &state().db.raw_mutex();
    ctx_.db = &state().db.unsafe_value();
    ctx_.quitting = [this] { return stop_.load(); };
    ctx_.notify = [this](const std::string& title, const std::string& body) {
      return app().notifications().show(title, body);
    };
    ctx_.copies_waiting = [this] { return state().kept_copies.waiting.load(); };
    ctx_.write_kept_copies = [this] { (void)write_kept_copies(app()); };
    upkeep_ = std::thread([this] { run_database_upkeep(ctx_); });
  }
  void TearDown() override {
    stop_ = true;
    upkeep_.join();
    ClipboardApp::TearDown();
  }

  int outage_notices() {
    int n = 0;
    for (const auto& shown : app().notifications().state()) n += shown.value("title", "") == kOutageTitle;
    return n;
  }
  // A page of the history as the panel asks for it: how long the answer (rows or an error) took.
  std::chrono::milliseconds listing_time() {
    const auto started = std::chrono::steady_clock::now();
    {
      auto db = state().db.lock();
      if (auto stmt = db->prepare("SELECT id, preview FROM clipboard_history ORDER BY created_at DESC LIMIT 50"))
        while (stmt->step().value_or(false)) {
        }
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  }
  std::vector<std::string> recorded(const std::string& prefix) {
    auto db = state().db.lock();
    return test::query_texts(*db, "SELECT content FROM clipboard_history WHERE content LIKE '" + prefix +
                                      " %' ORDER BY created_at, id");
  }
  // Waits for the upkeep to have written every kept copy.
  bool all_written(std::size_t expected, const std::string& prefix) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms)) {
      if (state().kept_copies.waiting.load() == 0 && recorded(prefix).size() >= expected) return true;
    }
    return false;
  }

  UpkeepContext ctx_;
  std::atomic<bool> stop_{false};
  std::thread upkeep_;
};

TEST_F(KeptCopies, CopiesMadeWhileAnotherProgramHoldsTheFileAreWrittenOnceInOrderAfterItLetsGo) {
  enum class Hold { FailedReopen, WriteLock, WholeFileDuringReopen };
  const std::pair<const char*, Hold> holds[] = {
      {"reopen", Hold::FailedReopen}, {"writelock", Hold::WriteLock}, {"wholefile", Hold::WholeFileDuringReopen}};
  for (const auto& [name, hold] : holds) {
    SCOPED_TRACE(name);
    const int notices_before = outage_notices();
    std::vector<std::string> made;
    std::chrono::milliseconds slowest{0};
    const auto copy_some = [&](int n) {
      for (int i = 0; i < n; ++i) {
        made.push_back(std::string(name) + " " + std::to_string(made.size()));
        record_clipboard_content(app(), made.back(), "text");
        slowest = std::max(slowest, listing_time());
        std::this_thread::sleep_for(60ms);
      }
    };
    // Copies made until the user is told (a copy kept, or the reopen failed).
    const auto until_told = [&] {
      for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        if (outage_notices() > notices_before) return true;
        copy_some(1);
      }
      return false;
    };
    std::optional<Holder> holder;
    switch (hold) {
      case Hold::FailedReopen:
        holder.emplace(Holder::Kind::IdleConnection, dir_.path());
        fs::resize_file(dir_.path() / "clipboard.db-wal", 0);
        ASSERT_TRUE(until_told());
        copy_some(10);
        break;
      case Hold::WriteLock:
        holder.emplace(Holder::Kind::WriteLock, dir_.path());
        copy_some(20);
        break;
      case Hold::WholeFileDuringReopen: {
        // The connections are closed through a failed reopen; then another program takes the whole
        // file, in exclusive locking mode, as soon as the first lets go.
        std::optional<Holder> idle(std::in_place, Holder::Kind::IdleConnection, dir_.path());
        fs::resize_file(dir_.path() / "clipboard.db-wal", 0);
        ASSERT_TRUE(until_told());
        // Waiting for the file, it holds a pending lock that keeps the program's next open out; it is
        // given about a second to get there.
        std::thread take([&] { holder.emplace(Holder::Kind::WholeFile, dir_.path()); });
        copy_some(12);
        idle.reset();
        take.join();
        copy_some(10);
        break;
      }
    }
    EXPECT_GT(state().kept_copies.waiting.load(), 0u);
    holder.reset();
    ASSERT_TRUE(all_written(made.size(), name));
    EXPECT_EQ(recorded(name), made) << "every copy once, in the order made";
    EXPECT_EQ(outage_notices(), notices_before + 1);
    EXPECT_LT(slowest, 1500ms) << "the page answers while the other holds the file";
  }
}

// A quit gives the waiting copies the notes' flush time: written if the file is free by then, else left
// and counted.
TEST_F(KeptCopies, AQuitWaitsForTheKeptCopiesWithinItsFlushTime) {
  std::optional<Holder> holder(std::in_place, Holder::Kind::WriteLock, dir_.path());
  for (int i = 0; i < 3; ++i) record_clipboard_content(app(), "at quit " + std::to_string(i), "text");
  write_kept_copies_before_quit(app(), 300ms);
  EXPECT_EQ(state().kept_copies.waiting.load(), 3u) << "still held: left, and counted in the log";
  holder.reset();
  write_kept_copies_before_quit(app(), 5s);
  EXPECT_EQ(state().kept_copies.waiting.load(), 0u);
  EXPECT_EQ(recorded("at quit"), (std::vector<std::string>{"at quit 0", "at quit 1", "at quit 2"}));
}

}  // namespace
}  // namespace vexlo
#endif
