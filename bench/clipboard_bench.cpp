// The capture path (another program copies → the row is committed → "clipboard-change" is queued for
// the panel) and history page queries over 10,000 entries of mixed content.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "app/command_table.hpp"
#include "app/dispatch.hpp"
#include "core/state.hpp"
#include "clipboard/files_content.hpp"
#include "clipboard/monitor.hpp"
#include "framework/app.hpp"
#include "framework/app_inner.hpp"
#include "platform/sim/clipboard_sim.hpp"
#include "storage/schema.hpp"
#include "util/sha256.hpp"

#include "bench_app.hpp"

namespace fs = std::filesystem;
using namespace vexlo;
using vexlo::bench::BenchApp;

namespace {

// Both the number of rows inserted and the max_items set for the capture case, so captures start
// with the history at its limit.
constexpr int kRows = 10'000;

// Builds the three-byte UTF-8 form without a range check, so cp must lie in U+0800 to U+FFFF,
// surrogates excluded. For example 0x4E00 gives E4 B8 80.
std::string utf8_of(char32_t cp) {
  std::string out;
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
  return out;
}

void fill_history(Database& db) {
  // The fixed seed gives every fill the same rows, so runs compare.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char* words[] = {"meeting", "report", "Clipboard", "history", "deploy", "release", "budget", "draft"};
  (void)db.execute_batch("BEGIN");
  for (int i = 0; i < kRows; ++i) {
    std::string content, type = "text";
    // Out of five equal draws, two give Chinese text and one each a link, a files entry and
    // English words.
    switch (pick(5)) {
      case 0: case 1:
        // n is drawn once, in the loop's initialiser: 20 to 219 characters from U+4E00 to U+9DFF,
        // three bytes each.
        for (int k = 0, n = 20 + pick(200); k < n; ++k) content += utf8_of(0x4E00 + static_cast<char32_t>(pick(0x5000)));
        break;
      case 2:
        content = "https://example.com/" + std::string(words[pick(8)]) + "/" + std::to_string(i);
        break;
      case 3:
        content = format_files_content({"C:\\Users\\u\\Pictures\\" + std::to_string(i) + ".png"}, false);
        type = "files";
        break;
      default:
        for (int k = 0, n = 5 + pick(60); k < n; ++k) content += std::string(words[pick(8)]) + " ";
    }
    // The row number keeps randomly drawn texts distinct; files entries already carry it in their
    // path.
    if (type == "text") content += " #" + std::to_string(i);
    (void)db.execute(
        "INSERT INTO clipboard_history (content, content_hash, content_type, preview, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        content, sha256_hex(content), type, content.substr(0, 200), std::int64_t{1'700'000'000'000} + i);
  }
  (void)db.execute_batch("COMMIT");
}

void BM_CaptureTextToEvent(benchmark::State& bench) {
  BenchApp app;
  fill_history(app.state().db.unsafe_value());
  app.state().settings.lock()->max_items = kRows;
  MonitorLoop loop = start_clipboard_monitor(app.state());
  std::int64_t i = 0;
  for (auto _ : bench) {
    (void)sim::other_program_copy_text("captured text number " + std::to_string(i++) + " with some words in it");
    // The cycle is driven on this thread, one per copy, so the timing holds no wait for a polling
    // thread.
    run_monitor_cycle(app.app(), loop);
    auto event = app.events().pop(std::chrono::milliseconds(1000));
    if (!event) bench.SkipWithError("no clipboard-change event");
  }
  // The simulated clipboard is not part of BenchApp, so the last copied text would otherwise
  // remain for the next run.
  sim::reset_clipboard();
}
BENCHMARK(BM_CaptureTextToEvent)->Unit(benchmark::kMicrosecond);

void BM_HistoryQuery(benchmark::State& bench, nlohmann::json options) {
  // The library calls this function several times per case; the static initialiser fills the
  // database only once.
  static BenchApp* app = [] {
    auto* a = new BenchApp();  // shared by the query cases, kept to the end of the program
    fill_history(a->state().db.unsafe_value());
    return a;
  }();
  const CommandEntry* entry = find_command("get_clipboard_history");
  // Null options become an empty payload; others are wrapped, as in
  // {"options":{"limit":500,"offset":2000}}.
  nlohmann::json payload = options.is_null() ? nlohmann::json::object() : nlohmann::json{{"options", options}};
  std::size_t rows = 0;
  for (auto _ : bench) {
    auto result = run_command(*entry, payload, CommandContext{app->app(), "main"});
    if (!result) bench.SkipWithError(result.error().c_str());
    rows = result ? result->size() : 0;
  }
  // Rows returned by the last iteration, shown beside the time to tell a fast query from one that
  // found nothing.
  bench.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK_CAPTURE(BM_HistoryQuery, first_page, nlohmann::json())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HistoryQuery, page_500, nlohmann::json{{"limit", 500}, {"offset", 2000}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HistoryQuery, search_word, nlohmann::json{{"search", "budget"}})->Unit(benchmark::kMicrosecond);
// Of the generated rows, only the Chinese ones can match this and the next case, through their
// pinyin keys.
BENCHMARK_CAPTURE(BM_HistoryQuery, search_pinyin, nlohmann::json{{"search", "zhong"}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HistoryQuery, search_initials, nlohmann::json{{"search", "zw"}})->Unit(benchmark::kMicrosecond);
// The link and word rows hold "deploy" but never "qqqq", so no row has both terms.
BENCHMARK_CAPTURE(BM_HistoryQuery, search_two_terms_none, nlohmann::json{{"search", "deploy qqqq"}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HistoryQuery, kind_link, nlohmann::json{{"typeFilter", "link"}})->Unit(benchmark::kMicrosecond);
// fill_history inserts no row of type image; "Pictures" occurs only in the paths of files entries.
BENCHMARK_CAPTURE(BM_HistoryQuery, kind_image_search, nlohmann::json{{"typeFilter", "image"}, {"search", "pictures"}})->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so it must stand outside the unnamed namespace to be visible to the linker.
BENCHMARK_MAIN();
