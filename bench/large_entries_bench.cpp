// Large entries, image captures and quitting, measured on the real program (build/vexlo on a
// simulated machine of its own) and printed as one table:
//   - 100 text entries of 1 MB: the first page and a search that matches them all, through the
//     bridge: the time to the whole answer, its size, the program's peak RSS while answering, and
//     its RSS 5 s and 30 s later;
//   - image captures of PNGs copied by another program (small pictures, full-HD and 4K screenshots), and
//     of full-HD and 4K screenshots offered as bitmaps only:
//     the time from the copy being announced on the clipboard to "clipboard-change", per size (also the
//     first of each size alone and the others without it), and for a picture announced before its
//     thumbnail is made, to the second "clipboard-change" that carries it; and 4K screenshots taken
//     12 s apart, as in real use, when the memory and threads kept for pictures were given back;
//   - a quit from the tray menu with no page, with a page that answers the notes flush, and with a
//     bare event-stream reader that never answers: the time until the process has ended.
// Usage: large_entries_bench [path to vexlo] [large|images|quit: only that part]
#include <random>

#include "clipboard/clipboard_access.hpp"
#include "media/image.hpp"
#include "log_peaks.hpp"
#include "program_under_test.hpp"
#include "util/base64.hpp"
#include "util/http.hpp"

namespace fs = std::filesystem;
using namespace vexlo;
using namespace vexlo::bench;

namespace {

Table g_table;

fs::path fresh_root(const std::string& name) {
  fs::path root = fs::temp_directory_path() / fmt::format("vexlo-{}-bench-{}", name, getpid());
  fs::remove_all(root);
  fs::create_directories(root / "localappdata" / "Vexlo" / "data");
  return root;
}

// A text of about `bytes` bytes: words, lines and some Chinese, different for every seed.
std::string large_text(std::size_t bytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* kWords[] = {"report", "meeting", "server", "release", "budget", "会议", "报告", "数据", "line"};
  std::string s = fmt::format("entry {} ", seed);
  while (s.size() < bytes) {
    s += kWords[rng() % 9];
    s += rng() % 10 == 0 ? '\n' : ' ';
  }
  return s;
}

// One bridge call read as a page reads it: through a client with a large read buffer (the program's
// own, libcurl on Linux), into one buffer sized by the answer's Content-Length, or for an answer sent
// while it is still being written (chunked, no length) into segments kept as they come, as a browser
// keeps a response body, joined once the clock has stopped (a client that grows one buffer as bytes
// come, or reads 4 KB at a time, times itself). The arrival of the first byte is noted: up to then the
// program makes the answer, after it the answer travels.
struct TimedAnswer {
  long status = 0;
  std::string body;
  double first_byte_ms = 0, total_ms = 0;
  bool failed = false;
};

TimedAnswer timed_call(const Program& program, const std::string& command, const std::string& body) {
  TimedAnswer out;
  HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("http://127.0.0.1:{}/ipc/{}", program.port(), command);
  request.headers = {{"Authorization", "Bearer " + kToken}, {"X-Vexlo-Window", "main"}, {"Content-Type", "application/json"}};
  request.body = body;
  request.read_timeout = std::chrono::seconds(120);
  request.allow_plain_http = true;
  const auto start = Clock::now();
  HttpHandlers handlers;
  bool sized = false;
  std::vector<std::string> segments;
  handlers.on_head = [&](long status, const HttpHeaders& headers) {
    out.first_byte_ms = ms_since(start);
    out.status = status;
    if (std::string length = http_header_value(headers, "Content-Length"); !length.empty()) {
      out.body.reserve(std::stoull(length));
      sized = true;
    }
    return true;
  };
  handlers.on_body = [&](std::string_view chunk) {
    if (sized) {
      out.body += chunk;
      return true;
    }
    constexpr std::size_t kSegment = std::size_t{4} << 20;
    if (segments.empty() || segments.back().size() + chunk.size() > segments.back().capacity())
      segments.emplace_back().reserve(std::max(kSegment, chunk.size()));
    segments.back() += chunk;
    return true;
  };
  out.failed = http_perform(request, handlers).kind != HttpOutcome::Done;
  out.total_ms = ms_since(start);
  for (const std::string& segment : segments) out.body += segment;
  return out;
}

void measure_large_entries(const fs::path& exe) {
  fs::path root = fresh_root("large");
  Program program(exe, root);
  program.wait_ready();
  {
    // The logs while the copies come and the index takes them in.
    const fs::path data = root / "localappdata" / "Vexlo" / "data";
    LogPeaks logs(data);
    PageEvents events(program);
    for (int i = 0; i < 100; ++i) {
      auto sim = program.client(false);
      nlohmann::json body = {{"text", large_text(1'000'000, static_cast<std::uint32_t>(i))}};
      auto answer = sim->Post("/__sim/copy", body.dump(), "application/json");
      if (!answer || answer->status != 200 || !events.next()) throw std::runtime_error("large copy failed");
    }
    const auto copied = Clock::now();
    bool caught_up = false;
    while (!caught_up && ms_since(copied) < 300'000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      caught_up = index_caught_up(data);
    }
    logs.stop();
    g_table.add("100 entries of 1 MB: index caught up after the last copy",
                caught_up ? fmt::format("{:.1f} s", ms_since(copied) / 1000) : std::string("not within 300 s"));
    g_table.add("100 entries of 1 MB: largest logs during the copies and the index", logs.text());
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  g_table.add("100 entries of 1 MB: RSS before the answers", rss_text(program.pid()));
  for (const auto& [what, args] : {std::pair<std::string, std::string>{"first page", R"({"options":{"limit":100,"offset":0}})"},
                                   {"search matching all", search_args("report").dump()}}) {
    std::vector<std::string> times;
    long peak_kib = 0, before_kib = status_kib(program.pid(), "VmRSS");
    std::size_t bytes = 0;
    for (int run = 0; run < 3; ++run) {
      reset_peak_rss(program.pid());
      TimedAnswer answer = timed_call(program, "get_clipboard_history", args);
      peak_kib = std::max(peak_kib, status_kib(program.pid(), "VmHWM"));
      if (answer.failed || answer.status != 200) {
        times.push_back(fmt::format("failed after {:.0f} ms (status {})", answer.total_ms, answer.status));
        continue;
      }
      times.push_back(fmt::format("{:.0f} (first byte {:.0f})", answer.total_ms, answer.first_byte_ms));
      bytes = answer.body.size();
    }
    g_table.add(fmt::format("100 entries of 1 MB: {} (3 runs)", what),
                fmt::format("{:.1f} MB answer; {} / {} / {} ms; peak RSS {:.0f} MB (from {:.0f} MB)",
                            static_cast<double>(bytes) / 1e6, times[0], times[1], times[2], peak_kib / 1024.0,
                            before_kib / 1024.0));
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  g_table.add("100 entries of 1 MB: RSS 5 s after the answers", rss_text(program.pid()));
  std::this_thread::sleep_for(std::chrono::seconds(25));
  g_table.add("100 entries of 1 MB: RSS 30 s after the answers", rss_text(program.pid()));
  (void)program.quit();
  fs::remove_all(root);
}

// A screenshot-like picture: flat panels, lines of "text" and a gradient, different for every variant.
DecodedImage desktop_picture(std::uint32_t width, std::uint32_t height, std::uint32_t variant) {
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const bool text_line = (y / 6) % 4 == 1;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      std::uint8_t shade = static_cast<std::uint8_t>(230 - (x * 20 / width) - (variant % 16));
      if (x < width / 6) shade = static_cast<std::uint8_t>(60 + (variant % 32));
      if (text_line && x > width / 5 && x % 7 != 0 && (x / 7 + y / 24 + variant) % 5 != 0 && (x * 31 + y * 17 + variant) % 11 > 3) shade = 30;
      p[0] = shade;
      p[1] = shade;
      p[2] = static_cast<std::uint8_t>(std::min(255, shade + 10));
      p[3] = 255;
    }
  }
  return image;
}

void measure_image_captures(const fs::path& exe) {
  fs::path root = fresh_root("images");
  Program program(exe, root);
  program.wait_ready();
  PageEvents events(program);
  events.keep_payloads();
  struct Size {
    std::uint32_t width, height;
    int count;
    bool bitmap = false;  // offered as CF_DIBV5 only (as a screenshot key press does), not as PNG
  };
  std::uint32_t variant = 0;
  std::size_t png_bytes = 0;
  // The copy requests of `size.count` different pictures of a size.
  auto bodies_of = [&](const Size& size) {
    std::vector<std::string> bodies;
    for (int i = 0; i < size.count; ++i) {
      DecodedImage picture = desktop_picture(size.width, size.height, ++variant);
      auto png = *encode_png(picture);
      png_bytes = png.size();
      if (!size.bitmap) {
        bodies.push_back(nlohmann::json{{"png_base64", base64_encode(png)}}.dump());
        continue;
      }
      auto dib = dibv5_block(size.width, size.height, picture.pixels);
      bodies.push_back(
          nlohmann::json{{"formats", {{{"name", "CF_DIBV5"}, {"base64", base64_encode(dib)}}}}}.dump());
    }
    return bodies;
  };
  std::vector<double> times, thumbnails;
  auto capture = [&](const std::string& body) {
    auto sim = program.client(false);
    auto answer = sim->Post("/__sim/copy", body, "application/json");
    if (!answer || answer->status != 200) throw std::runtime_error("image copy failed");
    // Timed from the announcement of the change, where Windows reports it: the answer to a copy of
    // many megabytes may arrive after the capture is done.
    const auto on_clipboard = Clock::time_point(
        std::chrono::microseconds(nlohmann::json::parse(answer->body).at("copied_at_us").get<std::int64_t>()));
    auto arrived = events.next_with_payload();
    if (!arrived) throw std::runtime_error("no clipboard-change for an image within 10 s");
    times.push_back(ms_between(on_clipboard, arrived->first));
    // A large picture is announced first and announced again with its thumbnail.
    auto record = nlohmann::json::parse(arrived->second).at("record");
    if (record.at("thumb").is_null()) {
      auto with_thumb = events.next_with_payload();
      if (!with_thumb) throw std::runtime_error("no thumbnail for an image within 10 s");
      auto again = nlohmann::json::parse(with_thumb->second).at("record");
      if (again.at("id") != record.at("id") || again.at("thumb").is_null())
        throw std::runtime_error("the change after an image without thumbnail is not its thumbnail");
      thumbnails.push_back(ms_between(on_clipboard, with_thumb->first));
    }
  };
  auto what_of = [&](const Size& size) {
    return size.bitmap ? fmt::format("image capture {}×{} (bitmap {:.0f} MB", size.width, size.height,
                                     static_cast<double>(size.width) * size.height * 4 / 1024 / 1024)
                       : fmt::format("image capture {}×{} (PNG {:.0f} KB", size.width, size.height,
                                     static_cast<double>(png_bytes) / 1024);
  };
  for (const Size& size : {Size{320, 200, 40}, Size{400, 300, 40}, Size{1920, 1080, 20}, Size{3840, 2160, 12},
                           Size{1920, 1080, 12, true}, Size{3840, 2160, 12, true}}) {
    times.clear();
    thumbnails.clear();
    for (const std::string& body : bodies_of(size)) capture(body);
    const std::string what = what_of(size);
    g_table.add_latency(what + "; copied → clipboard-change)", percentiles(times));
    // The first of a size comes after the pause in which its pictures were made, and finds memory and
    // files not yet grown to its size. With a dozen captures the p99 above is the slowest one, most
    // often this one: shown apart, and the others without it.
    g_table.add(what + "; copied → clipboard-change: the first alone)", fmt::format("{:.2f} ms", times.front()));
    g_table.add_latency(what + "; copied → clipboard-change, after the first)",
                        percentiles(std::vector<double>(times.begin() + 1, times.end())));
    if (!thumbnails.empty())
      g_table.add_latency(what + "; copied → clipboard-change with its thumbnail)", percentiles(thumbnails));
  }
  // Screenshots as they come in real use, minutes apart: each after longer than the 10 s after which
  // the program gives back the memory and threads it keeps for pictures.
  constexpr auto kQuiet = std::chrono::seconds(12);
  for (const Size& size : {Size{3840, 2160, 4}, Size{3840, 2160, 4, true}}) {
    times.clear();
    thumbnails.clear();
    for (const std::string& body : bodies_of(size)) {
      std::this_thread::sleep_for(kQuiet);
      capture(body);
    }
    g_table.add_latency(what_of(size) + "; copied → clipboard-change, each after 12 s without pictures)",
                        percentiles(times));
  }
  (void)program.quit();
  fs::remove_all(root);
}

void measure_quit(const fs::path& exe) {
  auto text = [](std::optional<double> took) {
    return took ? fmt::format("{:.0f} ms", *took) : std::string("still running after 30 s");
  };
  for (const auto& [what, reader] : {std::pair<std::string, int>{"no page", 0}, {"a page that answers", 1},
                                     {"a bare event-stream reader", 2}}) {
    fs::path root = fresh_root("quit");
    Program program(exe, root);
    program.wait_ready();
    std::optional<PageEvents> events;
    if (reader) events.emplace(program, reader == 1);
    g_table.add("tray quit with " + what + " → process ended", text(program.quit()));
    events.reset();
    fs::remove_all(root);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path exe = argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "vexlo";
  std::string load_at_start = machine_load();
  try {
    const std::string only = argc > 2 ? argv[2] : "";
    if (only.empty() || only == "large") measure_large_entries(exe);
    if (only.empty() || only == "images") measure_image_captures(exe);
    if (only.empty() || only == "quit") measure_quit(exe);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the program run failed: %s\n", e.what());
    return 1;
  }
  g_table.print(fmt::format("measure (at start {}; at end {})", load_at_start, machine_load()));
  return 0;
}
