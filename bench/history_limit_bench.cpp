// The history at its 10,000-entry limit, measured end to end and printed as one table:
//   - the real program (build/vexlo on a simulated machine of its own) started empty with maxItems
//     10,000: RSS after start, 10,000 copies of the corpus by another program (capture below the
//     limit: copy → row → "clipboard-change" received over the event stream), RSS after them, then
//     copies at the limit, a small IPC answer and the search queries through the bridge on one
//     kept-alive connection; then a restart on the full file, timed to the first page;
//   - the same file opened in this process: the search queries through the command, and the floor
//     of a plain memmem scan over the same lower-cased bytes and keys.
// Usage: history_limit_bench [path to vexlo [folder to keep the full data folder in]]
//   (default: the vexlo next to this program's folder; the data folder is removed)
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "app/dispatch.hpp"
#include "clipboard/history_commands.hpp"
#include "clipboard/recorder.hpp"
#include "bench_app.hpp"
#include "limit_corpus.hpp"
#include "storage/rows.hpp"
#include "storage/search_grams.hpp"
#include "storage/search_index.hpp"
#include "util/base64.hpp"

namespace fs = std::filesystem;
using namespace vexlo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEntries = 10'000;
constexpr int kCopiesAtLimit = 300;
const std::string kToken = "history-limit-bench-token";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Percentiles {
  double p50 = 0, p95 = 0, p99 = 0;
  std::size_t n = 0;
};

Percentiles percentiles(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))]; };
  return {at(0.50), at(0.95), at(0.99), v.size()};
}

struct Row {
  std::string what;
  std::string value;
};
std::vector<Row> g_rows;

void add_row(std::string what, std::string value) {
  std::fprintf(stderr, "  %-58s %s\n", what.c_str(), value.c_str());
  g_rows.push_back({std::move(what), std::move(value)});
}

void add_latency(const std::string& what, const Percentiles& p) {
  add_row(what, fmt::format("p50 {:7.2f} ms  p95 {:7.2f} ms  p99 {:7.2f} ms  (n={})", p.p50, p.p95, p.p99, p.n));
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Pages of the database file mapped for reading count in the RSS, but they are the file cache the
// kernel can drop at any time: shown apart from the rest.
long mapped_database_kib(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  bool in_database = false;
  long kib = 0;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(' ') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      in_database = line.ends_with("/clipboard.db");
    } else if (in_database && line.rfind("Rss:", 0) == 0) {
      kib += std::stol(line.substr(4));
    }
  }
  return kib;
}

std::string rss_text(pid_t pid) {
  return fmt::format("{:.1f} MB (of which the mapped database file {:.1f} MB)", rss_kib(pid) / 1024.0,
                     mapped_database_kib(pid) / 1024.0);
}

// The program under test, on a machine and data folder of its own.
class Program {
 public:
  Program(const fs::path& exe, const fs::path& root) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      int null = ::open("/dev/null", 1);
      dup2(null, 2);
      setenv("VEXLO_SIM_ROOT", (root / "sim").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
      setenv("LOCALAPPDATA", (root / "localappdata").c_str(), 1);
      setenv("VEXLO_SIM_CONTROL", "1", 1);
      setenv("VEXLO_BRIDGE_TOKEN", kToken.c_str(), 1);
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[512];
    while (std::fgets(line, sizeof line, in)) {
      if (const char* at = std::strstr(line, "Vexlo UI: http://127.0.0.1:")) {
        port_ = std::atoi(at + std::strlen("Vexlo UI: http://127.0.0.1:"));
        break;
      }
    }
    // Keep draining stdout so the program never blocks on a full pipe.
    drain_ = std::thread([in] {
      char buf[4096];
      while (std::fread(buf, 1, sizeof buf, in) > 0) {}
      std::fclose(in);
    });
    if (port_ == 0) throw std::runtime_error("the program printed no UI address");
  }
  ~Program() { stop(); }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }

  std::unique_ptr<httplib::Client> client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);  // this side must not hold back a request body waiting for an ACK
    c->set_read_timeout(60, 0);
    c->set_default_headers({{"Authorization", "Bearer " + kToken}, {"X-Vexlo-Window", "main"}});
    return c;
  }

  void stop() {
    if (pid_ <= 0) return;
    {
      auto c = client();
      c->set_keep_alive(false);
      (void)c->Post("/__sim/tray", R"({"item":"quit"})", "application/json");
    }
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (drain_.joinable()) drain_.join();
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  Clock::time_point started_;
  std::thread drain_;
};

// The event stream of the main window: the arrival time of every "clipboard-change".
class ChangeEvents {
 public:
  explicit ChangeEvents(const Program& program) : client_(program.client()) {
    client_->set_read_timeout(3600, 0);
    thread_ = std::thread([this] {
      std::string buffer;
      (void)client_->Get("/events?window=main", [&](const char* data, std::size_t size) {
        buffer.append(data, size);
        std::size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
          std::string line = buffer.substr(0, nl);
          buffer.erase(0, nl + 1);
          if (line == "event: clipboard-change") {
            std::lock_guard lock(mutex_);
            arrivals_.push_back(Clock::now());
            cv_.notify_all();
          }
        }
        return !stopping_.load();
      });
    });
  }
  ~ChangeEvents() {
    stopping_.store(true);
    client_->stop();
    thread_.join();
  }
  // The arrival time of the next change, or none after 10 s.
  std::optional<Clock::time_point> next() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !arrivals_.empty(); })) return std::nullopt;
    auto at = arrivals_.front();
    arrivals_.pop_front();
    return at;
  }

 private:
  std::unique_ptr<httplib::Client> client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Clock::time_point> arrivals_;
  std::atomic<bool> stopping_{false};
};

nlohmann::json copy_body(const bench::CorpusEntry& e) {
  if (e.type == "files") return {{"files", e.paths}, {"cut", false}};
  if (e.type == "image") return {{"png_base64", base64_encode(e.png)}};
  return {{"text", e.content}};
}

// Copies the entries one by one; the time from each copy request to its "clipboard-change".
std::vector<double> copy_all(httplib::Client& sim, ChangeEvents& events, const std::vector<bench::CorpusEntry>& entries) {
  std::vector<double> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    std::string body = copy_body(e).dump();
    auto start = Clock::now();
    auto answer = sim.Post("/__sim/copy", body, "application/json");
    if (!answer || answer->status != 200) throw std::runtime_error("sim copy failed");
    auto arrived = events.next();
    if (!arrived) throw std::runtime_error("no clipboard-change within 10 s");
    out.push_back(std::chrono::duration<double, std::milli>(*arrived - start).count());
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
           "AND (instr(s.pinyin, ?) > 0 OR instr(s.initials, ?) > 0 OR instr(s.pinyin, ?) > 0 "
           "OR instr(lower(CASE WHEN content_type = 'image' THEN '' ELSE content END), ?) > 0 "
           "OR instr(lower(COALESCE(preview, '')), ?) > 0))";
    std::string v = replace_u_umlaut_with_v(term);
    for (const std::string& p : {v, v, term, term, term}) params.push_back(p);
  }
  sql += " ORDER BY is_pinned DESC, created_at DESC, id DESC LIMIT 100 OFFSET 0";
  auto stmt = db.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error());
  for (std::size_t i = 0; i < params.size(); ++i) (void)stmt->bind(static_cast<int>(i + 1), params[i]);
  auto records = collect_history_records(*stmt);
  return records ? records->size() : 0;
}

nlohmann::json search_args(const std::string& query) {
  return {{"options", {{"search", query}, {"limit", 100}, {"offset", 0}}}};
}

// Per class and outcome: the latencies of `run` over the class's queries.
template <class Run>
void time_queries(const std::string& where, const std::vector<bench::QueryClass>& classes, Run run,
                  std::vector<Percentiles>* p95_out = nullptr) {
  for (const auto& c : classes) {
    for (bool matching : {true, false}) {
      std::vector<double> v;
      for (const auto& q : c.queries) {
        if (q.matching != matching) continue;
        auto start = Clock::now();
        run(q.text);
        v.push_back(ms_since(start));
      }
      Percentiles p = percentiles(v);
      if (p95_out) p95_out->push_back(p);
      add_latency(fmt::format("search {} {} ({})", where, c.name, matching ? "matching" : "no match"), p);
    }
  }
}

// Each row's searchable bytes as the search sees them: ASCII-lower-cased content and preview, and
// the pinyin and initials keys.
std::vector<std::string> haystacks_of(std::span<const bench::CorpusEntry> entries) {
  auto lower = [](std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
  };
  std::vector<std::string> out;
  for (const auto& e : entries) {
    std::string content = e.type == "image" ? "" : e.content;
    std::string preview = history_preview(e.content, e.type);
    SearchKeys keys = compute_search_keys(content + "\n" + preview);
    out.push_back(lower(content) + "\n" + lower(preview) + "\n" + keys.pinyin + "\n" + keys.initials);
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

void print_table(const std::string& load) {
  std::printf("\n| measure (10,000 entries, %s) | value |\n|---|---|\n", load.c_str());
  for (const Row& r : g_rows) std::printf("| %s | %s |\n", r.what.c_str(), r.value.c_str());
}

std::string machine_load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return fmt::format("load {} {} {}, {} cores", a, b, c, std::thread::hardware_concurrency());
}

// The real program: started empty, filled by copies, searched through the bridge, restarted.
void measure_program(const fs::path& exe, const fs::path& root, const std::vector<bench::CorpusEntry>& first,
                     const std::vector<bench::CorpusEntry>& more, const std::vector<bench::QueryClass>& classes) {
  Program program(exe, root);
  auto sim = program.client();
  // The first page answers once start-up is done.
  while (!sim->Post("/ipc/get_clipboard_history", "{}", "application/json")) {}
  add_row("RSS after start", rss_text(program.pid()));
  ChangeEvents events(program);
  (void)sim->Post("/ipc/get_clipboard_history", "{}", "application/json");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the stream is attached
  add_latency("capture below the limit (copy → clipboard-change)", percentiles(copy_all(*sim, events, first)));
  add_row("RSS after 10,000 copies", rss_text(program.pid()));
  add_latency("capture at the limit", percentiles(copy_all(*sim, events, more)));

  std::vector<double> small;
  for (int i = 0; i < 200; ++i) {
    auto start = Clock::now();
    (void)sim->Post("/ipc/get_clipboard_history", R"({"options":{"limit":1}})", "application/json");
    small.push_back(ms_since(start));
  }
  add_latency("small IPC answer, kept-alive connection", percentiles(small));
  time_queries("via bridge", classes, [&](const std::string& q) {
    auto answer = sim->Post("/ipc/get_clipboard_history", search_args(q).dump(), "application/json");
    if (!answer || answer->status != 200) throw std::runtime_error("search through the bridge failed");
  });
  add_row("RSS after the searches", rss_text(program.pid()));
  program.stop();

  Program restarted(exe, root);
  auto client = restarted.client();
  while (true) {
    auto answer = client->Post("/ipc/get_clipboard_history", R"({"options":{"limit":100,"offset":0}})", "application/json");
    if (answer && answer->status == 200) break;
  }
  add_row("start to first page (warm file cache)", fmt::format("{:.0f} ms", ms_since(restarted.started())));
  restarted.stop();
}

// The same file opened in this process: the search through the command, the scan it replaces and
// the memmem floor.
void measure_in_process(const fs::path& data, const std::vector<bench::QueryClass>& classes,
                        const std::vector<std::string>& haystacks) {
  auto opening = Clock::now();
  bench::BenchApp app(data);
  add_row("opening the file in process", fmt::format("{:.0f} ms", ms_since(opening)));
  Database& db = app.state().db.unsafe_value();
  // An older file's gram index is built in the background by the program; here, before the searches.
  auto filling = Clock::now();
  bool filled_any = false;
  while (search_grams_step(db).value_or(false)) filled_any = true;
  if (filled_any) add_row("gram index of an older file built", fmt::format("{:.0f} ms", ms_since(filling)));
  const CommandEntry* entry = find_command("get_clipboard_history");
  std::vector<Percentiles> in_process, floor;
  time_queries("in process", classes, [&](const std::string& q) {
    auto result = run_command(*entry, search_args(q), CommandContext{app.app(), "main"});
    if (!result) throw std::runtime_error(result.error());
  }, &in_process);
  time_queries("in process, plain scan (before the index)", classes,
               [&](const std::string& q) { (void)plain_scan_search(db, q); });
  time_queries("memmem floor", classes, [&](const std::string& q) { g_sink = g_sink + memmem_count(haystacks, q); },
               &floor);
  for (std::size_t i = 0; i < in_process.size(); ++i) {
    add_row(fmt::format("in process / floor, p95, {} ({})", classes[i / 2].name, i % 2 == 0 ? "matching" : "no match"),
            fmt::format("{:.2f}", in_process[i].p95 / std::max(floor[i].p95, 1e-6)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // "--in-process <data folder>": only the in-process part, over a folder a full run kept.
  const bool in_process_only = argc > 2 && std::string_view(argv[1]) == "--in-process";
  fs::path exe = argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "vexlo";
  fs::path root = fs::temp_directory_path() / ("vexlo-limit-bench-" + std::to_string(getpid()));
  fs::path data = in_process_only ? fs::path(argv[2]) : root / "localappdata" / "Vexlo" / "data";
  fs::create_directories(data);
  for (const char* sub : {"sim", "runtime", "files"}) fs::create_directories(root / sub);
  if (!in_process_only) std::ofstream(data / "settings.json") << R"({"maxItems": 10000})";
  std::string load_at_start = machine_load();

  bench::CorpusMaker maker((root / "files").string());
  auto corpus = maker.entries(kEntries + kCopiesAtLimit);
  std::vector<bench::CorpusEntry> first(corpus.begin(), corpus.begin() + kEntries);
  std::vector<bench::CorpusEntry> more(corpus.begin() + kEntries, corpus.end());
  std::size_t text_bytes = 0;
  for (const auto& e : first) text_bytes += e.type == "image" ? 0 : e.content.size();
  for (const auto& e : corpus) {
    for (const auto& path : e.paths) std::ofstream(path) << "x";
  }
  std::fprintf(stderr, "corpus: %d entries, %.1f MB of text; %s\n", kEntries, static_cast<double>(text_bytes) / 1e6,
               load_at_start.c_str());
  auto classes = maker.queries(first);
  // The rows the file holds when it is searched: the limit keeps the newest 10,000.
  auto haystacks = haystacks_of(std::span(corpus).subspan(kCopiesAtLimit));
  for (auto& c : classes) {
    for (auto& q : c.queries) q.matching = memmem_count(haystacks, q.text) > 0;
  }

  if (!in_process_only) {
    try {
      measure_program(exe, root, first, more, classes);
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
  }
  fs::remove_all(root, ec);
  print_table(fmt::format("{:.1f} MB of text; at start {}; at end {}", static_cast<double>(text_bytes) / 1e6,
                          load_at_start, machine_load()));
  return 0;
}
