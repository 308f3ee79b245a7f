#pragma once
// The real program (build/vexlo) on a simulated machine and data folder of its own, as the benches
// drive it from outside: its address, its memory as the system counts it, a page's event stream,
// and the figures the benches print.
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace vexlo::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline const std::string kToken = "vexlo-bench-token";

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
inline double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Percentiles {
  double p50 = 0, p95 = 0, p99 = 0, max = 0;
  std::size_t n = 0;
};

inline Percentiles percentiles(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))]; };
  return {at(0.50), at(0.95), at(0.99), v.back(), v.size()};
}

// The printed table: every row also goes to stderr as it is measured.
class Table {
 public:
  void add(std::string what, std::string value) {
    std::fprintf(stderr, "  %-62s %s\n", what.c_str(), value.c_str());
    rows_.push_back({std::move(what), std::move(value)});
  }
  void add_latency(const std::string& what, const Percentiles& p) {
    add(what, fmt::format("p50 {:7.2f} ms  p95 {:7.2f} ms  p99 {:7.2f} ms  max {:7.2f} ms  (n={})", p.p50, p.p95,
                          p.p99, p.max, p.n));
  }
  void print(const std::string& heading) const {
    std::printf("\n| %s | value |\n|---|---|\n", heading.c_str());
    for (const auto& [what, value] : rows_) std::printf("| %s | %s |\n", what.c_str(), value.c_str());
    std::fflush(stdout);
  }
  const std::vector<std::pair<std::string, std::string>>& rows() const { return rows_; }

 private:
  std::vector<std::pair<std::string, std::string>> rows_;
};

inline std::string machine_load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return fmt::format("load {} {} {}, {} cores", a, b, c, std::thread::hardware_concurrency());
}

// A line of /proc/<pid>/status in KiB ("VmRSS", "VmHWM").
inline long status_kib(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Pages of the database files mapped for reading count in the RSS although the kernel may drop
// them at any time: shown apart, and counted in the figure as the system counts them.
inline long mapped_database_kib(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  bool in_database = false;
  long kib = 0;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(' ') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      in_database = line.ends_with("/clipboard.db") || line.ends_with("/clipboard.db-grams");
    } else if (in_database && line.rfind("Rss:", 0) == 0) {
      kib += std::stol(line.substr(4));
    }
  }
  return kib;
}

inline std::string rss_text(pid_t pid) {
  return fmt::format("{:.1f} MB (mapped database files {:.1f} MB of it)", status_kib(pid, "VmRSS") / 1024.0,
                     mapped_database_kib(pid) / 1024.0);
}

// Starts the peak RSS ("VmHWM") over from the present RSS.
inline void reset_peak_rss(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// The program under test, on a machine and data folder of its own under `root`.
class Program {
 public:
  Program(const fs::path& exe, const fs::path& root) {
    for (const char* sub : {"sim", "runtime"}) fs::create_directories(root / sub);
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
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }

  std::unique_ptr<httplib::Client> client(bool keep_alive = true) const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_keep_alive(keep_alive);
    c->set_tcp_nodelay(true);  // this side must not hold back a request body waiting for an ACK
    c->set_read_timeout(120, 0);
    c->set_default_headers({{"Authorization", "Bearer " + kToken}, {"X-Vexlo-Window", "main"}});
    return c;
  }

  // The first history page once start-up is done.
  void wait_ready() const {
    auto c = client();
    for (int i = 0; i < 600; ++i) {
      auto answer = c->Post("/ipc/get_clipboard_history", "{}", "application/json");
      if (answer && answer->status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the program never answered its first page");
  }

  // Quits from the tray menu; the time until the process ended, or none when it was still running
  // after `patience` (it is then killed).
  std::optional<double> quit(std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    if (pid_ <= 0) return std::nullopt;
    auto start = Clock::now();
    {
      auto c = client(false);
      (void)c->Post("/__sim/tray", R"({"item":"quit"})", "application/json");
    }
    std::optional<double> took;
    while (Clock::now() - start < patience) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        took = ms_since(start);
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    return took;
  }

  void stop() {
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

// The event stream of the main window as its page holds it: the arrival of every "clipboard-change"
// is noted; a page answers the notes flush requests ("answer_flushes"), a bare reader does not.
class PageEvents {
 public:
  // As the main window's page, answering its notes flushes, or (`as_page` false) as a bare reader of the
  // events that says no window and is never asked.
  explicit PageEvents(const Program& program, bool as_page = true)
      : client_(program.client()), answerer_(program.client()), answer_flushes_(as_page) {
    client_->set_read_timeout(3600, 0);
    thread_ = std::thread([this, as_page] {
      std::string buffer, event;
      (void)client_->Get(as_page ? "/events?window=main" : "/events", [&](const char* data, std::size_t size) {
        buffer.append(data, size);
        std::size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
          std::string line = buffer.substr(0, nl);
          buffer.erase(0, nl + 1);
          if (line.rfind("event: ", 0) == 0) event = line.substr(7);
          if (line == "event: clipboard-change") {
            std::lock_guard lock(mutex_);
            arrivals_.push_back(Clock::now());
            ++changes_;
            cv_.notify_all();
          } else if (line.rfind("data: ", 0) == 0 && event == "clipboard-change" && keep_payloads_.load()) {
            std::lock_guard lock(mutex_);
            payloads_.push_back(line.substr(6));
            cv_.notify_all();
          } else if (line.rfind("data: ", 0) == 0 && answer_flushes_ && event == "flush-notes-before-quit") {
            (void)answerer_->Post("/ipc/notes_flushed",
                                  fmt::format(R"({{"requestId":{},"success":true}})", line.substr(6)),
                                  "application/json");
          }
        }
        return !stopping_.load();
      });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the stream is attached
  }
  ~PageEvents() {
    stopping_.store(true);
    client_->stop();
    thread_.join();
  }
  PageEvents(const PageEvents&) = delete;
  PageEvents& operator=(const PageEvents&) = delete;

  // The arrival time of the next change, or none after 10 s.
  std::optional<Clock::time_point> next() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !arrivals_.empty(); })) return std::nullopt;
    auto at = arrivals_.front();
    arrivals_.pop_front();
    return at;
  }
  // From now on, changes keep their payloads for next_with_payload.
  void keep_payloads() { keep_payloads_.store(true); }
  // The next change with its payload (the JSON text of the event's data), or none after 10 s.
  std::optional<std::pair<Clock::time_point, std::string>> next_with_payload() {
    auto at = next();
    if (!at) return std::nullopt;
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !payloads_.empty(); })) return std::nullopt;
    std::string payload = std::move(payloads_.front());
    payloads_.pop_front();
    return std::pair{*at, std::move(payload)};
  }
  std::uint64_t changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  std::unique_ptr<httplib::Client> client_, answerer_;
  bool answer_flushes_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Clock::time_point> arrivals_;
  std::deque<std::string> payloads_;
  std::uint64_t changes_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> keep_payloads_{false};
};

// What the panel does on every change: it loads its first page again (on a connection of its own,
// never more than one load at a time, the latest change wins).
class PageRefresher {
 public:
  PageRefresher(const Program& program, PageEvents& events) : client_(program.client()), events_(events) {
    thread_ = std::thread([this] {
      std::uint64_t seen = 0;
      while (!stopping_.load()) {
        std::uint64_t now = events_.changes();
        if (now == seen) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        seen = now;
        (void)client_->Post("/ipc/get_clipboard_history", R"({"options":{"limit":100,"offset":0}})",
                            "application/json");
      }
    });
  }
  ~PageRefresher() {
    stopping_.store(true);
    thread_.join();
  }

 private:
  std::unique_ptr<httplib::Client> client_;
  PageEvents& events_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> keep_payloads_{false};
};

inline nlohmann::json search_args(const std::string& query, int limit = 100) {
  return {{"options", {{"search", query}, {"limit", limit}, {"offset", 0}}}};
}

}  // namespace vexlo::bench
