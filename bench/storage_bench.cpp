// Start-up preparation of clipboard.db and the search-key computation rate, over a history of
// 10,000 entries of mixed content (Chinese and English prose, links, code, file lists, images); and
// the look at a write-ahead log before it is copied back, over the longest log the upkeep lets grow.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "storage/schema.hpp"
#include "storage/search_index.hpp"
#include "storage/wal_check.hpp"

namespace fs = std::filesystem;
using namespace vexlo;

namespace {

// Shared by the generator, the row counter and the items rate, so a change here keeps all three in
// step.
constexpr int kRows = 10'000;

struct Entry {
  std::string content;
  std::string type;
  std::string preview;
};

// Writes only the two- and three-byte forms, so it expects a code point from 0x80 to 0xFFFF that
// is no surrogate. 0x4E00 gives E4 B8 80.
std::string utf8_of(char32_t cp) {
  std::string out;
  if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (cp & 0x3F));
  return out;
}

std::vector<Entry> make_history() {
  // The fixed seed makes each run of the same build measure the same history, so times can be
  // compared.
  std::mt19937 rng(20240601);
  const std::vector<std::string> words = {"meeting", "report", "Clipboard", "history", "deploy", "release",
                                          "the",     "and",    "budget",    "Q3",      "draft",  "review"};
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // The count is in characters. Each one takes three bytes in UTF-8, so chinese(20) returns 60
  // bytes.
  auto chinese = [&](int chars) {
    std::string s;
    for (int i = 0; i < chars; ++i) {
      // Mostly common ideographs, with punctuation now and then.
      s += pick(12) == 0 ? std::string("，") : utf8_of(0x4E00 + static_cast<char32_t>(pick(0x5000)));
    }
    return s;
  };
  std::vector<Entry> out;
  out.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    Entry e{"", "text", ""};
    // Each number from 0 to 9 is equally likely: about three entries in ten are Chinese prose, two
    // English, and one each mixed text, link, code, file list and image.
    switch (pick(10)) {
      case 0: case 1: case 2:
        e.content = chinese(20 + pick(280));
        break;
      case 3: case 4: {
        for (int w = 0, n = 5 + pick(60); w < n; ++w) e.content += words[pick(static_cast<int>(words.size()))] + " ";
        break;
      }
      case 5:
        e.content = chinese(5 + pick(20)) + " Release " + std::to_string(pick(100)) + " " + chinese(10 + pick(40));
        break;
      case 6:
        // The 12 is the length of the word list and must not exceed it, or the index runs past the
        // end.
        e.content = "https://example.com/docs/" + std::to_string(i) + "?q=" + words[pick(12)];
        break;
      case 7:
        e.content = "for (int i = 0; i < n; ++i) {\n  total += values[i]; // 累加 " + std::to_string(i) + "\n}";
        break;
      case 8:
        e.type = "files";
        // In a raw string the doubled backslashes stay doubled, which is how JSON writes a single
        // one.
        e.content = R"({"paths":["C:\\Users\\me\\文档\\报告-)" + std::to_string(i) + R"(.docx","D:\\media\\clip.mp4"],"cut":false})";
        e.preview = "报告-" + std::to_string(i) + ".docx、clip.mp4";
        break;
      default:
        e.type = "image";
        e.content = "data:image/png;base64," + std::string(2000 + pick(4000), 'A');
        e.preview = "";
        break;
    }
    // The cut counts bytes, yet splits no character here: only Chinese and English prose can pass
    // 600 bytes, and 600 is exactly 200 three-byte characters. A generator of longer mixed text
    // would break this.
    if (e.type == "text") e.preview = e.content.substr(0, 600);
    out.push_back(std::move(e));
  }
  return out;
}

// Built on the first call and then shared. The benchmarks call it before their timed loops, so
// generating the text is not measured.
const std::vector<Entry>& history() {
  static const std::vector<Entry> h = make_history();
  return h;
}

// The random suffix keeps two runs at the same time out of each other's folders; main removes the
// whole tree at the end.
fs::path bench_root() {
  static const fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("vexlo-storage-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(p);
    return p;
  }();
  return root;
}

// An earlier edition's file: rows without hashes, no search index.
fs::path old_template() {
  static const fs::path dir = [] {
    fs::path d = bench_root() / "old";
    fs::create_directories(d);
    // Opened with Database::open and not open_database, so the schema work and backfills are left
    // for the timed start.
    auto db = Database::open((d / "clipboard.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    (void)db->execute_batch(
        "CREATE TABLE clipboard_history (id INTEGER PRIMARY KEY AUTOINCREMENT, content TEXT NOT NULL, "
        "content_type TEXT NOT NULL DEFAULT 'text', preview TEXT, source_app TEXT, created_at INTEGER NOT NULL, "
        "is_pinned INTEGER DEFAULT 0); BEGIN;");
    std::int64_t t = 1'700'000'000'000;
    // These inserts run inside the transaction begun above. Without it SQLite would commit each of
    // the 10,000 rows on its own.
    for (const Entry& e : history()) {
      (void)db->execute("INSERT INTO clipboard_history (content, content_type, preview, created_at) VALUES (?1, ?2, ?3, ?4)",
                        e.content, e.type, e.preview, t++);
    }
    (void)db->execute_batch("COMMIT;");
    return d;
  }();
  return dir;
}

// The same history after one start: what every later start finds.
fs::path prepared_template() {
  static const fs::path dir = [] {
    fs::path d = bench_root() / "prepared";
    fs::create_directories(d);
    fs::copy_file(old_template() / "clipboard.db", d / "clipboard.db", fs::copy_options::overwrite_existing);
    auto db = open_database(d);
    // Moves what is still in the write-ahead log into clipboard.db, because fresh_copy takes that
    // one file and leaves the log behind.
    if (db) (void)db->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
    return d;
  }();
  return dir;
}

// Emptying the folder also removes a log left by the round before, which does not belong to the
// new copy. No database may still be open there.
void fresh_copy(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  fs::copy_file(from / "clipboard.db", to / "clipboard.db");
}

// open_database on a fresh copy of a file: open, tuning, schema, migrations, hash and index backfills.
void BM_Start(benchmark::State& state, fs::path (*source)(), const char* work_name) {
  // source() builds its template on first use, so it has to be called before the loop to stay out
  // of the timing.
  const fs::path from = source(), work = bench_root() / work_name;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_copy(from, work);
    state.ResumeTiming();
    // db is destroyed at the end of the loop body while the clock runs, so closing the database is
    // part of the measured time.
    auto db = open_database(work);
    if (!db) state.SkipWithError(db.error().c_str());
    benchmark::DoNotOptimize(db);
  }
  state.counters["rows"] = kRows;
}
// Every round starts from the file without hashes or index and repeats the whole upgrade; the
// prepared file below shows what a start costs once that is done.
BENCHMARK_CAPTURE(BM_Start, OldFile, old_template, "work-old")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, PreparedFile, prepared_template, "work-prepared")->Unit(benchmark::kMillisecond);

void BM_ComputeSearchKeys(benchmark::State& state) {
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (const Entry& e : history()) {
    // Image data is left out of the key text. As an image's preview is empty too, its text here is
    // a single line break.
    texts.push_back((e.type == "image" ? std::string() : e.content) + "\n" + e.preview);
    bytes += texts.back().size();
  }
  for (auto _ : state) {
    for (const std::string& t : texts) benchmark::DoNotOptimize(compute_search_keys(t));
  }
  // One iteration goes through the whole history, hence the factor kRows to get a rate per entry.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ComputeSearchKeys)->Unit(benchmark::kMillisecond);

// Every frame not yet copied back of a log of 64,000 frames (256 MB, where the upkeep copies back even
// while captures go on), salts and checksums; and the look at its header and length alone (each round).
void BM_CheckLog(benchmark::State& state, LogCheckDepth depth) {
  const fs::path work = bench_root() / "work-log";
  fs::remove_all(work);
  fs::create_directories(work);
  // Must stay open until the measuring ends: by default SQLite copies the log back and deletes it
  // when the last connection closes.
  auto db = open_database(work);
  if (!db) return state.SkipWithError(db.error().c_str());
  (void)db->execute_batch("PRAGMA cache_size = -1024; CREATE TABLE IF NOT EXISTS filler (x BLOB);");
  // The header look supplies the frame count after each insert, so the log ends at the first size
  // of 64,000 frames or more, not at exactly that number.
  for (int frames = 0; frames < 64'000;) {
    (void)db->execute_batch("INSERT INTO filler VALUES (zeroblob(4000000));");
    frames = static_cast<int>(check_write_ahead_log(*db, "main", LogCheckDepth::Header).frames);
  }
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const LogCheck check = check_write_ahead_log(*db, "main", depth);
    if (check.health != LogHealth::Sound) state.SkipWithError(check.problem.c_str());
    // A log starts with a 32-byte header, and each frame is a 24-byte header plus a 4096-byte
    // page, 4120 in all. With 64,000 frames and none copied back that is 263,680,000 bytes a
    // round.
    bytes += depth == LogCheckDepth::Header ? 32 : static_cast<std::int64_t>(check.frames - check.copied) * 4120;
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK_CAPTURE(BM_CheckLog, Uncopied, LogCheckDepth::Uncopied)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckLog, Header, LogCheckDepth::Header)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Leaving here needs no cleanup, since bench_root creates its folder only when first called.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error code form keeps a file that cannot be deleted from ending a finished run with an
  // exception.
  fs::remove_all(bench_root(), ec);
  return 0;
}
