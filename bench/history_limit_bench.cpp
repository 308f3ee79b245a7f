// The history at its 10,000-entry limit, measured end to end and printed as one table:
//   - the real program (build/vexlo on a simulated machine of its own) started empty with maxItems
//     10,000 and its panel attached (an event stream that loads the first page again on every
//     change): 10,000 copies of the corpus by another program, each over a connection of its own
//     (capture below the limit: copy announced → row → "clipboard-change" received over the event
//     stream); RSS after them; 3,000 copies at the limit, each making the oldest entry go (enough
//     for a p99 that repeats from run to run); a small IPC answer and the search queries through the bridge
//     on one kept-alive connection; RSS after the searches and 30 s later;
//   - a restart on the full file: the time to the first page, the searches during the first 25 s
//     (the start's background work: file clean-up, index catch-up, log copy-back) and as many again
//     from 30 s on; then three rounds through the bridge, each followed by one of the memmem floor
//     below, and their ratios (p95 through the bridge ÷ the floor's, per class, and each query's median
//     ÷ its floor's: the slowest and how many are above 3×); the first search against the same search
//     warm; and two starts for each class of queries, its first query searched at the first page (a
//     user who types at once) and a second after it (a user who opens the panel, then types), the last
//     start's memory 30 s after its searches;
//   - the same file opened in this process: the search queries through the command (a first pass
//     right after opening, then three more), and the floor of a plain memmem scan over the same
//     lower-cased bytes and keys, held in memory (three passes, in turn with the command's); and what
//     a page outside a search's cache costs here: its read, and a cache slot of fresh memory.
// Every figure is printed with the machine's load at the start and at the end.
// Usage: history_limit_bench [path to vexlo [folder to keep the full data folder in]]
//   (default: the vexlo next to this program's folder; the data folder is removed)
//   history_limit_bench --in-process <data folder>: only the in-process part, over a kept folder.
//   history_limit_bench --bridge <path to vexlo> <data folder> [rounds]: only the searches through the
//   bridge after the start's work, in turn with the floor, over a copy of a kept folder (quick to
//   repeat, and to profile).
//   history_limit_bench --start <path to vexlo> <data folder>: only the searches through the bridge
//   after a start, in its first 25 s and after its work, over a copy of a kept folder.
//   history_limit_bench --first-search <path to vexlo> <data folder>: only the first searches at a
//   start's first page and a second after it, two starts for each class of queries, and the memory
//   30 s after the last start's searches, over a copy of a kept folder.
//   history_limit_bench --first-reads <data folder>: the first query of each class searched in process
//   right after the search connection's warm-up: the pages it read from the file, and its time.
//   history_limit_bench --limit <path to vexlo> <data folder> [copies]: only the captures at the
//   limit, once the start's work is done, over a copy of a kept folder (quick to repeat for an A/B).
//   history_limit_bench --long-chinese <any of the above>: the corpus's Chinese entries 2–8 KB long,
//   every other common character of several readings (a kept folder holds one corpus only).
//   LIMIT_BENCH_CLASS=<a class's name, as "plain">: that class of queries alone (to profile it).
//   LIMIT_BENCH_SLOWEST=1: the twelve queries slowest through the bridge (the median of the rounds,
//   beside their floor's) on the standard error, to tell which queries make a class's p95.
//   history_limit_bench --beside <data folder>...: the figures the full runs that kept those folders
//   printed, one column per folder (`make bench` fills one folder per corpus).
//   history_limit_bench --real-words <any of the above>: the Chinese entries 2–8 KB of real words, most
//   holding a character of several readings, with function characters between them; one more class of
//   queries, 2–3 of those words run together in full pinyin, that match nothing.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <span>

#include "app/command_table.hpp"
#include "app/dispatch.hpp"
#include "clipboard/history_commands.hpp"
#include "clipboard/recorder.hpp"
#include "bench_app.hpp"
#include "limit_corpus.hpp"
#include "log_peaks.hpp"
#include "program_under_test.hpp"
#include "storage/rows.hpp"
#include "storage/search_grams.hpp"
#include "storage/search_index.hpp"
#include "storage/search_key.hpp"
#include "storage/search_warmup.hpp"
#include "util/base64.hpp"

namespace fs = std::filesystem;
using namespace vexlo;
using namespace vexlo::bench;

namespace {

constexpr int kEntries = 10'000;
constexpr const char* kCorpusNames[] = {"Chinese of every size", "long rows of single characters",
                                        "long rows of real words"};
constexpr int kCopiesAtLimit = 3000;
// Passes over every query in process, after the first, and of the floor, taken in turn.
constexpr int kInProcessRounds = 3;
Table g_table;

nlohmann::json copy_body(const CorpusEntry& e) {
  if (e.type == "files") return {{"files", e.paths}, {"cut", false}};
  if (e.type == "image") return {{"png_base64", base64_encode(e.png)}};
  return {{"text", e.content}};
}

// Copies the entries one by one, each over a connection of its own as another program's copies
// come; the time from each copy's announcement (where Windows tells the listeners; the stand-in's
// request before it is not the program's work) to its "clipboard-change".
std::vector<double> copy_all(const Program& program, PageEvents& events, const std::vector<CorpusEntry>& entries) {
  std::vector<double> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    std::string body = copy_body(e).dump();
    auto sim = program.client(false);
    auto answer = sim->Post("/__sim/copy", body, "application/json");
    if (!answer || answer->status != 200) throw std::runtime_error("sim copy failed");
    const auto on_clipboard = Clock::time_point(
        std::chrono::microseconds(nlohmann::json::parse(answer->body).at("copied_at_us").get<std::int64_t>()));
    auto arrived = events.next();
    if (!arrived) throw std::runtime_error("no clipboard-change within 10 s");
    out.push_back(ms_between(on_clipboard, *arrived));
  }
  return out;
}

// The search as it was before the gram index: every term tested on every row.
std::size_t plain_scan_search(Database& db, const std::string& search) {
  std::string sql =
      "SELECT id, CASE WHEN content_type = 'image' AND thumb IS NOT NULL AND thumb != '' THEN '' ELSE content END "
      "AS content, content_type, preview, source_app, created_at, is_pinned, is_favorite, thumb, favorite_group_id "
      "FROM clipboard_history WHERE 1=1";
  std::vector<std::string> params;
  for (const std::string& term : history_search_terms(search)) {
    sql += " AND EXISTS (SELECT 1 FROM clipboard_search s WHERE s.record_id = clipboard_history.id "
           "AND search_terms_match(s.pinyin, s.initials, CASE WHEN content_type = 'image' THEN '' ELSE content END, "
           "COALESCE(preview, ''), ?))";
    params.push_back(search_terms_argument({term}));
  }
  sql += " ORDER BY is_pinned DESC, created_at DESC, id DESC LIMIT 100 OFFSET 0";
  auto stmt = db.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error());
  for (std::size_t i = 0; i < params.size(); ++i) (void)stmt->bind(static_cast<int>(i + 1), params[i]);
  auto records = collect_history_records(*stmt);
  return records ? records->size() : 0;
}

using Timings = std::vector<std::vector<double>>;  // per class and outcome: class * 2 + (no match)

// Each query's times, in the classes' order of queries.
using QueryTimings = std::vector<std::vector<double>>;

template <class Run>
void time_queries_into(const std::vector<QueryClass>& classes, Run run, Timings& into, QueryTimings* each = nullptr) {
  into.resize(classes.size() * 2);
  std::size_t k = 0;
  for (std::size_t c = 0; c < classes.size(); ++c) {
    for (const auto& q : classes[c].queries) {
      auto start = Clock::now();
      run(q.text);
      const double took = ms_since(start);
      into[c * 2 + (q.matching ? 0 : 1)].push_back(took);
      if (each) {
        each->resize(std::max(each->size(), k + 1));
        (*each)[k].push_back(took);
      }
      ++k;
    }
  }
}

std::vector<Percentiles> report_queries(const std::string& where, const std::vector<QueryClass>& classes,
                                        const Timings& timings) {
  std::vector<Percentiles> out;
  for (std::size_t i = 0; i < timings.size(); ++i) {
    out.push_back(percentiles(timings[i]));
    if (out.back().n == 0) continue;  // a class without queries of this outcome
    g_table.add_latency(
        fmt::format("search {} {} ({})", where, classes[i / 2].name, i % 2 == 0 ? "matching" : "no match"),
        out.back());
  }
  return out;
}

template <class Run>
std::vector<Percentiles> time_queries(const std::string& where, const std::vector<QueryClass>& classes, Run run) {
  Timings timings;
  time_queries_into(classes, run, timings);
  return report_queries(where, classes, timings);
}

// Each row's searchable bytes as the search sees them: ASCII-lower-cased content and preview, and
// the pinyin and initials keys.
std::vector<std::string> haystacks_of(std::span<const CorpusEntry> entries) {
  auto lower = [](std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
  };
  std::vector<std::string> out;
  for (const auto& e : entries) {
    std::string content = e.type == "image" ? "" : e.content;
    std::string preview = history_preview(e.content, e.type);
    SearchKeys keys = compute_search_keys(content + "\n" + preview);
    // The keys as the pieces of all their readings.
    out.push_back(lower(content) + "\n" + lower(preview) + "\n" + search_key::gram_text(keys.pinyin) + "\n" +
                  search_key::gram_text(keys.initials));
  }
  return out;
}

// The floor: every term of the query looked for in every row's bytes.
std::size_t memmem_count(const std::vector<std::string>& haystacks, const std::string& search) {
  auto terms = history_search_terms(search);
  std::size_t hits = 0;
  for (const std::string& h : haystacks) {
    bool all = true;
    for (const std::string& t : terms) all = all && memmem(h.data(), h.size(), t.data(), t.size()) != nullptr;
    hits += all ? 1 : 0;
  }
  return hits;
}

volatile std::size_t g_sink;  // keeps the floor's scans from being optimised away

auto floor_search(const std::vector<std::string>& haystacks) {
  return [&haystacks](const std::string& q) { g_sink = g_sink + memmem_count(haystacks, q); };
}

// Per class and outcome, the p95 of the searches ÷ the p95 of the floor measured in the same minutes.
void report_ratios(const std::string& what, const std::vector<QueryClass>& classes,
                   const std::vector<Percentiles>& searches, const std::vector<Percentiles>& floor) {
  for (std::size_t i = 0; i < searches.size(); ++i) {
    if (searches[i].n == 0) continue;
    g_table.add(fmt::format("{} / floor, p95, {} ({})", what, classes[i / 2].name, i % 2 == 0 ? "matching" : "no match"),
                fmt::format("{:.2f}", searches[i].p95 / std::max(floor[i].p95, 1e-6)));
  }
}

// Each query on its own: the median of its rounds through the bridge ÷ the median of its floor's, the
// slowest of them (with its class and text) and how many are above three times their floor.
void report_each_query(const std::vector<QueryClass>& classes, const QueryTimings& bridge, const QueryTimings& floor,
                       int rounds) {
  double worst = 0;
  std::string worst_query;
  std::size_t above = 0, k = 0;
  for (const auto& c : classes) {
    for (const auto& q : c.queries) {
      const double ratio = percentiles(bridge[k]).p50 / std::max(percentiles(floor[k]).p50, 1e-6);
      ++k;
      above += ratio > 3.0 ? 1 : 0;
      if (ratio > worst) {
        worst = ratio;
        worst_query = fmt::format("{}, {}: {}", c.name, q.matching ? "matching" : "no match", q.text);
      }
    }
  }
  if (std::getenv("LIMIT_BENCH_SLOWEST")) {
    std::vector<std::pair<double, std::string>> all;
    std::size_t j = 0;
    for (const auto& c : classes)
      for (const auto& q : c.queries) {
        all.emplace_back(percentiles(bridge[j]).p50, fmt::format("{} / floor {:.2f}: {}", c.name, percentiles(floor[j]).p50, q.text));
        ++j;
      }
    std::sort(all.rbegin(), all.rend());
    for (std::size_t i = 0; i < all.size() && i < 12; ++i) std::fprintf(stderr, "slow %.2f ms %s\n", all[i].first, all[i].second.c_str());
  }
  g_table.add(fmt::format("via bridge / floor, each query (median of {} rounds): slowest; above 3×", rounds),
              fmt::format("{:.2f} ({}); {} of {}", worst, worst_query, above, k));
}

auto bridge_search(httplib::Client& client) {
  return [&client](const std::string& q) {
    auto answer = client.Post("/ipc/get_clipboard_history", search_args(q).dump(), "application/json");
    if (!answer || answer->status != 200) throw std::runtime_error("search through the bridge failed");
  };
}

// `rounds` passes over every query through the bridge, each followed by one of the floor, and their
// ratios.
void bridge_against_floor(httplib::Client& client, const std::vector<QueryClass>& classes,
                          const std::vector<std::string>& haystacks, int rounds, const std::string& where) {
  Timings bridge, floor_timings;
  QueryTimings bridge_each, floor_each;
  for (int i = 0; i < rounds; ++i) {
    time_queries_into(classes, bridge_search(client), bridge, &bridge_each);
    time_queries_into(classes, floor_search(haystacks), floor_timings, &floor_each);
  }
  auto searches = report_queries(fmt::format("via bridge, {} ({} rounds),", where, rounds), classes, bridge);
  auto floor = report_queries(fmt::format("memmem floor, in turn with the bridge ({} rounds),", rounds), classes,
                              floor_timings);
  report_ratios("via bridge", classes, searches, floor);
  report_each_query(classes, bridge_each, floor_each, rounds);
}

// Rounds over every query until `until_ms` after the program's start.
void search_rounds_until(const Program& program, httplib::Client& client, const std::vector<QueryClass>& classes,
                         int until_ms, const std::string& where) {
  Timings timings;
  int rounds = 0;
  while (ms_since(program.started()) < until_ms) {
    time_queries_into(classes, bridge_search(client), timings);
    ++rounds;
  }
  report_queries(fmt::format("via bridge, {} ({} rounds),", where, rounds), classes, timings);
}

// One search through the bridge, timed.
double time_search(httplib::Client& client, const std::string& query) {
  auto start = Clock::now();
  bridge_search(client)(query);
  return ms_since(start);
}

// The panel's connection to the program: its page's first entries came over it before the user types,
// so that a first search through it times the search, not the opening of a connection as well (a
// millisecond or more here, as much as a search on the default corpus).
std::unique_ptr<httplib::Client> panel_client(const Program& program) {
  auto client = program.client();
  auto page = client->Post("/ipc/get_clipboard_history", "{}", "application/json");
  if (!page || page->status != 200) throw std::runtime_error("the first page through the bridge failed");
  return client;
}

// The first search against the same search warm (the median of five).
void add_first_against_warm(const std::string& what, httplib::Client& client, const std::string& query, double first) {
  std::vector<double> warm;
  for (int i = 0; i < 5; ++i) warm.push_back(time_search(client, query));
  const double warm_median = percentiles(warm).p50;
  g_table.add(what, fmt::format("{:.2f} ({:.1f} ms, warm {:.1f} ms)", first / std::max(warm_median, 1e-6), first,
                                warm_median));
}

// A start on the full file, searched at once (as by a user who just logged in), round after round
// for 25 s, and again as long from 30 s on, once the start's work is done: the same number of
// searches in both, so that their percentiles compare. The kept-alive connection they went over.
// The first search is the first query of the last class (the longest terms), timed alone, and again
// once the start's work is done (the median of five).
std::unique_ptr<httplib::Client> search_after_a_start(Program& program, const std::vector<QueryClass>& classes) {
  program.wait_ready();
  g_table.add("start to first page (warm file cache)", fmt::format("{:.0f} ms", ms_since(program.started())));
  auto client = panel_client(program);
  const std::string& first_query = classes.back().queries.front().text;
  const double first = time_search(*client, first_query);
  search_rounds_until(program, *client, classes, 25'000, "first 25 s after a start");
  std::this_thread::sleep_for(
      std::chrono::milliseconds(std::max(0, 30'000 - static_cast<int>(ms_since(program.started())))));
  search_rounds_until(program, *client, classes, 55'000, "after the start's work, 30–55 s");
  add_first_against_warm(fmt::format("first search after a start ({}) ÷ the same warm", classes.back().name), *client,
                         first_query, first);
  return client;
}

// Another start on the full file, its first search made as soon as the first page shows (a user who
// types at once: the start's warm-up of the search connection is still under way) or a second after it
// (a user who opens the panel, then types: the warm-up has had that second). The first query of the
// class `which` is the first search. With `keep_for_30_s`, the program is kept 30 s after its last
// search (the upkeep gives the search cache back 10 s after searches pause) and its memory then told.
void search_first_after_a_start(const fs::path& exe, const fs::path& root, const std::vector<QueryClass>& classes,
                                std::size_t which, bool a_second_after, bool keep_for_30_s = false) {
  Program program(exe, root);
  program.wait_ready();
  std::fprintf(stderr, "program pid %d ready\n", static_cast<int>(program.pid()));
  if (a_second_after) std::this_thread::sleep_for(std::chrono::seconds(1));
  auto client = panel_client(program);
  const std::string& first_query = classes[which].queries.front().text;
  const std::string when = a_second_after ? "1 s after the first page" : "at the first page";
  const auto first_at = Clock::now();
  const double first = time_search(*client, first_query);
  // For a profiler that records the program with monotonic times (perf record -k CLOCK_MONOTONIC).
  std::fprintf(stderr, "program pid %d: first search %s (%s) from %.6f s, %.1f ms\n", static_cast<int>(program.pid()),
               when.c_str(), first_query.c_str(), std::chrono::duration<double>(first_at.time_since_epoch()).count(),
               first);
  // What the program holds right after it: the warm-up's cache and what the search read.
  g_table.add(fmt::format("RSS right after the first search {} ({})", when, classes[which].name),
              rss_text(program.pid()));
  add_first_against_warm(fmt::format("first search {} ({}) ÷ the same warm", when, classes[which].name), *client,
                         first_query, first);
  if (keep_for_30_s) {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    g_table.add(fmt::format("RSS 30 s after the last search (a start searched {})", when), rss_text(program.pid()));
  }
  client.reset();
  (void)program.quit();
}

// For each class of queries a start searched at its first page and one searched a second after it;
// the last start is kept 30 s after its searches.
void search_first_after_starts(const fs::path& exe, const fs::path& root, const std::vector<QueryClass>& classes) {
  for (bool a_second_after : {false, true}) {
    for (std::size_t which = 0; which < classes.size(); ++which)
      search_first_after_a_start(exe, root, classes, which, a_second_after,
                                 a_second_after && which + 1 == classes.size());
  }
}

constexpr std::string_view kRunFolderPrefix = "vexlo-limit-bench-";

// The folder a kept file's files entries name: the run that made it created their files there. A
// start on a copy finds them again, as the restart of that run did (the clean-up removes entries
// whose files are gone). Only a run folder of this bench is taken: the folder is written to and
// removed afterwards, and a file from elsewhere could name any folder.
fs::path files_folder_of(const fs::path& kept) {
  auto db = Database::open((kept / "clipboard.db").string(), SQLITE_OPEN_READONLY);
  if (!db) throw std::runtime_error(db.error().message);
  auto stmt = db->prepare("SELECT content FROM clipboard_history WHERE content_type = 'files' LIMIT 1");
  if (!stmt || !stmt->step().value_or(false)) throw std::runtime_error("the kept file has no files entry");
  auto paths = nlohmann::json::parse(row_get_text(*stmt, 0).value_or("{}")).value("paths", nlohmann::json::array());
  if (paths.empty()) throw std::runtime_error("the kept file's files entry lists no path");
  const fs::path files = fs::path(paths[0].get<std::string>()).parent_path();
  const fs::path run = files.parent_path();
  if (files.filename() != "files" || run.parent_path() != fs::temp_directory_path() ||
      !run.filename().string().starts_with(kRunFolderPrefix))
    throw std::runtime_error("the kept file's files entries are not in a run folder of this bench: " + files.string());
  return files;
}

// What a kept folder was filled from: a hash of the corpus's entries (the texts, and the kinds of the
// others), kept in the folder next to its file. A folder of another corpus would be searched for
// queries drawn from this one and give figures of neither.
constexpr const char* kCorpusStampFile = "corpus-stamp";

std::string corpus_stamp(std::span<const CorpusEntry> entries) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  auto mix = [&h](std::string_view bytes) {
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  };
  for (const auto& e : entries) {
    mix(e.type);
    mix(e.type == "text" ? std::string_view(e.content) : std::string_view());
    mix(std::string_view("\0", 1));
  }
  return fmt::format("{:016x}", h);
}

void check_kept_folder(const fs::path& kept, const std::string& stamp) {
  std::string kept_stamp;
  std::ifstream(kept / kCorpusStampFile) >> kept_stamp;
  if (kept_stamp != stamp)
    throw std::runtime_error("the kept folder " + kept.string() +
                             " was not filled from this corpus; fill it again with `make bench`");
}

void copy_kept_folder(const fs::path& root, const fs::path& kept) {
  const fs::path data = root / "localappdata" / "Vexlo" / "data";
  for (const char* name : {"clipboard.db", "clipboard.db-grams", "settings.json"})
    fs::copy_file(kept / name, data / name, fs::copy_options::overwrite_existing);
}

// Each full run's figures, kept with its folder, so that those of several corpora can be printed beside
// each other: one line per figure, its name, a tab and its value.
constexpr const char* kFiguresFile = "figures.tsv";

void keep_figures(const fs::path& kept, const std::string& heading) {
  std::ofstream out(kept / kFiguresFile);
  out << "corpus\t" << heading << "\n";
  for (const auto& [what, value] : g_table.rows()) out << what << "\t" << value << "\n";
}

int print_beside(std::span<char*> folders) {
  std::vector<std::string> names;  // in first-seen order
  std::vector<std::map<std::string, std::string>> columns;
  for (const char* folder : folders) {
    std::ifstream in(fs::path(folder) / kFiguresFile);
    if (!in) {
      std::fprintf(stderr, "%s has no figures of a full run\n", folder);
      return 1;
    }
    auto& column = columns.emplace_back();
    for (std::string line; std::getline(in, line);) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      std::string what = line.substr(0, tab);
      if (std::find(names.begin(), names.end(), what) == names.end()) names.push_back(what);
      column[what] = line.substr(tab + 1);
    }
  }
  std::printf("\n| figure |");
  for (std::size_t i = 0; i < folders.size(); ++i) std::printf(" %s |", fs::path(folders[i]).filename().c_str());
  std::printf("\n|---|");
  for (std::size_t i = 0; i < folders.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const std::string& what : names) {
    std::printf("| %s |", what.c_str());
    for (const auto& column : columns) {
      auto value = column.find(what);
      std::printf(" %s |", value == column.end() ? "" : value->second.c_str());
    }
    std::printf("\n");
  }
  return 0;
}

fs::path data_folder(const fs::path& root) { return root / "localappdata" / "Vexlo" / "data"; }

// A start whose index file is gone (as after a change of the index's form): the index is made anew
// from the 10,000 entries in the background; how long that takes, and how large the logs grow.
void rebuild_index(const fs::path& exe, const fs::path& root) {
  const fs::path data = data_folder(root);
  for (const char* name : {"clipboard.db-grams", "clipboard.db-grams-wal", "clipboard.db-grams-shm"}) {
    std::error_code ec;
    fs::remove(data / name, ec);
  }
  Program program(exe, root);
  LogPeaks logs(data);
  program.wait_ready();
  constexpr int kGiveUpMinutes = 30;
  bool done = false;
  while (!done && ms_since(program.started()) < kGiveUpMinutes * 60'000.0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    done = index_caught_up(data);
  }
  logs.stop();
  g_table.add("index made anew at a start (10,000 entries)",
              done ? fmt::format("{:.1f} s", ms_since(program.started()) / 1000)
                   : fmt::format("not done after {} min", kGiveUpMinutes));
  g_table.add("largest logs while it is made", logs.text());
  (void)program.quit();
}

// The real program: started empty, filled by copies, searched through the bridge, restarted.
void measure_program(const fs::path& exe, const fs::path& root, const std::vector<CorpusEntry>& first,
                     const std::vector<CorpusEntry>& more, const std::vector<QueryClass>& classes,
                     const std::vector<std::string>& haystacks) {
  {
    Program program(exe, root);
    program.wait_ready();
    g_table.add("RSS after start", rss_text(program.pid()));
    auto client = program.client();
    {
      PageEvents events(program);
      PageRefresher page(program, events);
      LogPeaks logs(data_folder(root));
      g_table.add_latency("capture below the limit (copy → clipboard-change)",
                          percentiles(copy_all(program, events, first)));
      g_table.add("RSS after 10,000 copies", rss_text(program.pid()));
      g_table.add_latency("capture at the limit", percentiles(copy_all(program, events, more)));
      logs.stop();
      g_table.add("largest logs during the 13,000 copies", logs.text());
    }
    std::vector<double> small;
    for (int i = 0; i < 200; ++i) {
      auto start = Clock::now();
      (void)client->Post("/ipc/get_clipboard_history", R"({"options":{"limit":1}})", "application/json");
      small.push_back(ms_since(start));
    }
    g_table.add_latency("small IPC answer, kept-alive connection", percentiles(small));
    time_queries("via bridge, right after the copies,", classes, bridge_search(*client));
    g_table.add("RSS after the searches", rss_text(program.pid()));
    std::this_thread::sleep_for(std::chrono::seconds(30));
    g_table.add("RSS 30 s after the searches", rss_text(program.pid()));
    client.reset();
    (void)program.quit();
  }

  rebuild_index(exe, root);
  // A restart on the full file, searched at once (as by a user who just logged in) and again later.
  Program restarted(exe, root);
  auto client = search_after_a_start(restarted, classes);
  bridge_against_floor(*client, classes, haystacks, kInProcessRounds, "restarted, after the start's work");
  g_table.add("RSS after the searches (restarted)", rss_text(restarted.pid()));
  std::this_thread::sleep_for(std::chrono::seconds(30));
  g_table.add("RSS 30 s later (restarted)", rss_text(restarted.pid()));
  client.reset();
  (void)restarted.quit();
  search_first_after_starts(exe, root, classes);
}

// Until the start's work is done, 30 s after the start (its pid told, for a profiler). A kept folder
// whose index file is of another form has it made anew at the start (over a minute for long rows):
// then until it has taken in every row, and as long again as the start's work for its merge and for
// the search cache to be given back, as after any start.
void wait_for_start_work(Program& program, const fs::path& data) {
  program.wait_ready();
  std::fprintf(stderr, "program pid %d\n", static_cast<int>(program.pid()));
  std::this_thread::sleep_for(
      std::chrono::milliseconds(std::max(0, 30'000 - static_cast<int>(ms_since(program.started())))));
  if (index_caught_up(data)) return;
  const auto made_from = Clock::now();
  while (!index_caught_up(data)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::fprintf(stderr, "index made anew in %.0f s after the start's first 30 s\n", ms_since(made_from) / 1000);
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

// The program started on a copy of a kept data folder and searched through the bridge once the
// start's work is done, `rounds` times over every query.
void measure_bridge_only(const fs::path& exe, const fs::path& root, const fs::path& kept,
                         const std::vector<QueryClass>& classes, const std::vector<std::string>& haystacks,
                         int rounds) {
  copy_kept_folder(root, kept);
  Program program(exe, root);
  wait_for_start_work(program, data_folder(root));
  auto client = program.client();
  bridge_against_floor(*client, classes, haystacks, rounds, "after the start's work");
  g_table.add("RSS after the searches", rss_text(program.pid()));
  client.reset();
  (void)program.quit();
}

// The program started on a copy of a kept data folder at the limit, with its panel attached, and
// once the start's work is done, `copies` new entries copied, each making the oldest one go.
void measure_limit_only(const fs::path& exe, const fs::path& root, const fs::path& kept,
                        const std::vector<CorpusEntry>& more) {
  copy_kept_folder(root, kept);
  Program program(exe, root);
  wait_for_start_work(program, data_folder(root));
  {
    PageEvents events(program);
    PageRefresher page(program, events);
    g_table.add_latency("capture at the limit", percentiles(copy_all(program, events, more)));
  }
  g_table.add("RSS after the copies", rss_text(program.pid()));
  (void)program.quit();
}

// What a page that a search finds outside its connection's cache costs on this machine: the read
// of the file's page from the system's file cache, and the cache slot it goes in (about 4.4 KB) when
// that memory is fresh (after the cache was given back to the system, as 10 s after searches) or
// was freed and kept. A first search after a start fills a slot for every page it reads.
void measure_page_costs(const fs::path& index_file) {
  constexpr int kPages = 8000;
  constexpr std::size_t kSlot = 4400;
  std::ifstream(index_file, std::ios::binary).ignore(std::numeric_limits<std::streamsize>::max());
  const int fd = ::open(index_file.c_str(), O_RDONLY);
  if (fd < 0) return;
  const auto pages = std::max<off_t>(1, ::lseek(fd, 0, SEEK_END) / 4096);
  std::vector<char> page(4096);
  auto start = Clock::now();
  for (int i = 0; i < kPages; ++i) (void)!::pread(fd, page.data(), page.size(), (i * 7 % pages) * 4096);
  const double read_us = ms_since(start) * 1000 / kPages;
  ::close(fd);
  double fresh_us = 0, kept_us = 0;
  std::thread([&] {
    std::vector<void*> slots(kPages);
    const auto fill = [&] {
      auto at = Clock::now();
      for (void*& slot : slots) std::memset(slot = std::malloc(kSlot), 1, kSlot);
      return ms_since(at) * 1000 / kPages;
    };
    const auto empty = [&] {
      for (void* slot : slots) std::free(slot);
    };
    malloc_trim(0);
    fresh_us = fill();
    // The allocator gives a thread's freed memory back on its own past 128 KB: kept here.
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    empty();
    kept_us = fill();
    empty();
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
  }).join();
  g_table.add("a 4 KB read of the index file from the system's file cache", fmt::format("{:.1f} µs", read_us));
  g_table.add("a page-cache slot of fresh memory, allocated and written", fmt::format("{:.1f} µs", fresh_us));
  g_table.add("the same slot in memory freed and kept", fmt::format("{:.1f} µs", kept_us));
}

// The same file opened in this process: the search through the command, the scan it replaces and
// the memmem floor.
void measure_in_process(const fs::path& data, const std::vector<QueryClass>& classes,
                        const std::vector<std::string>& haystacks) {
  measure_page_costs(data / "clipboard.db-grams");
  auto opening = Clock::now();
  BenchApp app(data);
  g_table.add("opening the file in process", fmt::format("{:.0f} ms", ms_since(opening)));
  Database& db = app.state().db.unsafe_value();
  // An older file's gram index is built in the background by the program; here, before the searches.
  auto filling = Clock::now();
  bool filled_any = false;
  while (search_grams_step(db).value_or(false)) filled_any = true;
  if (filled_any) g_table.add("gram index of an older file built", fmt::format("{:.0f} ms", ms_since(filling)));
  const CommandEntry* entry = find_command("get_clipboard_history");
  // As the program answers: the result's text made by the command.
  auto command = [&](const std::string& q) {
    auto result = run_command_text(*entry, search_args(q), CommandContext{app.app(), "main"});
    if (!result) throw std::runtime_error(result.error());
  };
  // The first pass reads the file into the connection's cache; the floor's rows are in memory from
  // the start, so it is compared with the passes after it, and the first is told apart.
  time_queries("in process, first pass after opening,", classes, command);
  Timings warm, floor_timings;
  for (int round = 0; round < kInProcessRounds; ++round) {
    time_queries_into(classes, command, warm);
    time_queries_into(classes, floor_search(haystacks), floor_timings);
  }
  auto in_process = report_queries(fmt::format("in process ({} passes after the first),", kInProcessRounds), classes, warm);
  time_queries("in process, plain scan (before the index)", classes,
               [&](const std::string& q) { (void)plain_scan_search(db, q); });
  auto floor = report_queries(fmt::format("memmem floor ({} passes),", kInProcessRounds), classes, floor_timings);
  report_ratios("in process", classes, in_process, floor);
}

// The first query of each class searched in process right after the start's warm-up of the search
// connection, on a connection of its own each: the pages it read from the file (each a read and a
// cache slot of fresh memory: what makes a first search slower than the next), the cache it added,
// and its time against the same search warm. Counted, not timed, so that it compares at any load.
void measure_first_reads(const fs::path& data, const std::vector<QueryClass>& classes) {
  const CommandEntry* entry = find_command("get_clipboard_history");
  for (const QueryClass& c : classes) {
    BenchApp app(data);
    AppState& state = app.state();
    Database& search = state.search_db.unsafe_value();
    warm_search_connection(state.search_db.raw_mutex(), search, state.searches_running, state.searches_done,
                           [] { return false; }, std::chrono::milliseconds(0), prepare_history_searches);
    const auto status = [&](int what) {
      int now = 0, most = 0;
      sqlite3_db_status(search.handle(), what, &now, &most, 0);
      return now;
    };
    auto command = [&](const std::string& q) {
      auto result = run_command_text(*entry, search_args(q), CommandContext{app.app(), "main"});
      if (!result) throw std::runtime_error(result.error());
    };
    const std::string& query = c.queries.front().text;
    const int missed = status(SQLITE_DBSTATUS_CACHE_MISS), used = status(SQLITE_DBSTATUS_CACHE_USED);
    const auto started = Clock::now();
    command(query);
    const double first = ms_since(started);
    const int read = status(SQLITE_DBSTATUS_CACHE_MISS) - missed;
    const double added = (status(SQLITE_DBSTATUS_CACHE_USED) - used) / 1e6;
    std::vector<double> warm;
    const int missed_before_warm = status(SQLITE_DBSTATUS_CACHE_MISS);
    for (int i = 0; i < 5; ++i) {
      const auto again = Clock::now();
      command(query);
      warm.push_back(ms_since(again));
    }
    // The same search again reads nothing from the file: what the first one read stayed in the cache.
    const int read_again = status(SQLITE_DBSTATUS_CACHE_MISS) - missed_before_warm;
    g_table.add(
        fmt::format("first search after the warm-up, in process ({})", c.name),
        fmt::format("{} pages read, cache {:.1f} MB after the warm-up (index file {:.1f} MB) +{:.1f} MB; "
                    "{:.1f} ms, warm {:.1f} ms ({} pages read by the 5 after it)",
                    read, used / 1e6, static_cast<double>(fs::file_size(data / "clipboard.db-grams")) / 1e6,
                    added, first, percentiles(warm).p50, read_again));
  }
}

// One part run over a copy of a kept folder; then its machine root and the files folder of the run
// that made the kept file are removed, and the table printed.
int run_on_kept_folder(const std::function<void()>& part, const fs::path& root, const fs::path& files,
                       const std::string& what, const std::string& load_at_start) {
  try {
    part();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the program run failed: %s\n", e.what());
    return 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::remove_all(files, ec);
  fs::remove(files.parent_path(), ec);  // the folder of the run that made the file, if empty now
  g_table.print(fmt::format("measure ({}; at start {}; at end {})", what, load_at_start, machine_load()));
  return 0;
}

}  // namespace



int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "--beside") return print_beside(std::span(argv + 2, argv + argc));
  ChineseRows rows = ChineseRows::Mixed;
  if (argc > 1 && std::string_view(argv[1]) == "--long-chinese") rows = ChineseRows::LongCharacters;
  if (argc > 1 && std::string_view(argv[1]) == "--real-words") rows = ChineseRows::LongWords;
  if (rows != ChineseRows::Mixed) ++argv, --argc;
  const bool in_process_only = argc > 2 && std::string_view(argv[1]) == "--in-process";
  const bool bridge_only = argc > 3 && std::string_view(argv[1]) == "--bridge";
  const bool start_only = argc > 3 && std::string_view(argv[1]) == "--start";
  const bool limit_only = argc > 3 && std::string_view(argv[1]) == "--limit";
  const bool first_search_only = argc > 3 && std::string_view(argv[1]) == "--first-search";
  const bool first_reads_only = argc > 2 && std::string_view(argv[1]) == "--first-reads";
  if (bridge_only || start_only || limit_only || first_search_only) ++argv, --argc;
  fs::path exe = argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "vexlo";
  fs::path root = fs::temp_directory_path() / (std::string(kRunFolderPrefix) + std::to_string(getpid()));
  fs::path data = in_process_only || first_reads_only ? fs::path(argv[2]) : root / "localappdata" / "Vexlo" / "data";
  fs::create_directories(data);
  fs::path files = root / "files";
  if (bridge_only || start_only || limit_only || first_search_only) {
    try {
      files = files_folder_of(argv[2]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  fs::create_directories(files);
  if (!in_process_only && !first_reads_only && !bridge_only && !start_only && !limit_only)
    std::ofstream(data / "settings.json") << R"({"maxItems": 10000})";
  std::string load_at_start = machine_load();

  CorpusMaker maker(files.string(), rows);
  // The limit-only copies come after every entry the kept file has seen.
  const int limit_copies = !limit_only ? 0 : argc > 3 ? std::max(1, std::atoi(argv[3])) : kCopiesAtLimit;
  auto corpus = maker.entries(kEntries + kCopiesAtLimit + limit_copies);
  // The entries a full run copies; those the limit-only part adds come after them.
  const std::string stamp = corpus_stamp(std::span(corpus).first(kEntries + kCopiesAtLimit));
  if (in_process_only || first_reads_only || bridge_only || start_only || limit_only || first_search_only) {
    try {
      check_kept_folder(argv[2], stamp);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      std::error_code ec;
      fs::remove_all(root, ec);
      fs::remove(files, ec);  // made above if it was gone, then empty
      fs::remove(files.parent_path(), ec);
      return 1;
    }
  }
  std::vector<CorpusEntry> first(corpus.begin(), corpus.begin() + kEntries);
  std::vector<CorpusEntry> more(corpus.begin() + kEntries, corpus.end());
  std::size_t text_bytes = 0;
  for (const auto& e : first) text_bytes += e.type == "image" ? 0 : e.content.size();
  for (const auto& e : corpus) {
    for (const auto& path : e.paths) std::ofstream(path) << "x";
  }
  std::fprintf(stderr, "corpus: %d entries, %.1f MB of text; %s\n", kEntries, static_cast<double>(text_bytes) / 1e6,
               load_at_start.c_str());
  if (limit_only) {
    return run_on_kept_folder(
        [&] { measure_limit_only(exe, root, argv[2], std::vector(corpus.end() - limit_copies, corpus.end())); }, root,
        files, "captures at the limit only", load_at_start);
  }
  // The rows the file holds when it is searched: the limit keeps the newest 10,000.
  auto haystacks = haystacks_of(std::span(corpus).subspan(kCopiesAtLimit));
  auto classes = maker.queries(first, [&](const std::string& q) { return memmem_count(haystacks, q) > 0; });
  // One class alone, to profile it: LIMIT_BENCH_CLASS names it.
  if (const char* only = std::getenv("LIMIT_BENCH_CLASS")) {
    std::erase_if(classes, [&](const QueryClass& c) { return c.name != only; });
    if (classes.empty()) {
      std::fprintf(stderr, "no class of queries is named %s\n", only);
      return 1;
    }
  }

  if (first_reads_only) {
    measure_first_reads(data, classes);
    std::error_code ec;
    fs::remove_all(root, ec);
    g_table.print(fmt::format("measure (first searches after the warm-up, in process; at start {}; at end {})",
                              load_at_start, machine_load()));
    return 0;
  }
  if (bridge_only) {
    return run_on_kept_folder(
        [&] { measure_bridge_only(exe, root, argv[2], classes, haystacks, argc > 3 ? std::max(1, std::atoi(argv[3])) : 3); },
        root, files, "bridge only", load_at_start);
  }
  if (start_only) {
    return run_on_kept_folder(
        [&] {
          copy_kept_folder(root, argv[2]);
          {
            Program program(exe, root);
            (void)search_after_a_start(program, classes);
            (void)program.quit();
          }
          search_first_after_starts(exe, root, classes);
        },
        root, files, "a start only", load_at_start);
  }
  if (first_search_only) {
    return run_on_kept_folder(
        [&] {
          copy_kept_folder(root, argv[2]);
          search_first_after_starts(exe, root, classes);
        },
        root, files, "first searches after starts", load_at_start);
  }
  if (!in_process_only) {
    try {
      measure_program(exe, root, first, more, classes, haystacks);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the program run failed: %s\n", e.what());
      return 1;
    }
  }
  measure_in_process(data, classes, haystacks);
  std::error_code ec;
  if (argc > 2 && !in_process_only) {
    fs::create_directories(argv[2]);
    for (const char* name : {"clipboard.db", "clipboard.db-grams", "settings.json"})
      fs::copy_file(data / name, fs::path(argv[2]) / name, fs::copy_options::overwrite_existing, ec);
    std::ofstream(fs::path(argv[2]) / kCorpusStampFile) << stamp << "\n";
  }
  fs::remove_all(root, ec);
  const std::string heading = fmt::format("measure ({}, 10,000 entries, {:.1f} MB of text; at start {}; at end {})",
                                          kCorpusNames[static_cast<int>(rows)], static_cast<double>(text_bytes) / 1e6,
                                          load_at_start, machine_load());
  g_table.print(heading);
  if (argc > 2 && !in_process_only) keep_figures(argv[2], heading);
  return 0;
}
