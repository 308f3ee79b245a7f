#pragma once
// A history of realistic clipboard entries at the 10,000-entry limit, the same on every run (fixed
// random start): English 38 %, Chinese 30 %, mixed 8 %, HTML source 6 %, links 8 %, file lists 9 %,
// images 1 %; texts 60 % 10–200 B, 30 % 200 B–2 KB, 10 % 2–20 KB. Also the search queries per class.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "clipboard/files_content.hpp"
#include "clipboard/image_data_url.hpp"
#include "media/image.hpp"
#include "storage/search_index.hpp"

namespace vexlo::bench {

struct CorpusEntry {
  std::string content;       // text, files JSON or a PNG data URL
  std::string type;          // "text", "files" or "image"
  std::vector<std::string> paths;      // files entries: the copied paths
  std::vector<std::uint8_t> png;       // image entries: the PNG bytes
};

struct Query {
  std::string text;
  bool matching = true;
};

struct QueryClass {
  std::string name;
  std::vector<Query> queries;
};

class CorpusMaker {
 public:
  // Files entries name files in files_dir; the caller creates them (entries whose files are gone are
  // removed by the program).
  explicit CorpusMaker(std::string files_dir, std::uint32_t start = 20261214)
      : files_dir_(std::move(files_dir)), rng_(start) {}

  std::vector<CorpusEntry> entries(int count) {
    std::vector<CorpusEntry> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(entry(i));
    return out;
  }

  // 200 queries per class: 100 taken from the entries and 100 made up to match nothing (the caller
  // checks which really match).
  std::vector<QueryClass> queries(const std::vector<CorpusEntry>& corpus) {
    std::vector<std::string> han_runs;
    for (const CorpusEntry& e : corpus) {
      if (e.type != "text") continue;
      std::string run = han_run(e.content);
      if (run.size() >= 12) han_runs.push_back(run);
    }
    QueryClass plain{"plain", {}}, pinyin{"full pinyin", {}}, initials{"initials", {}};
    for (int i = 0; i < 100; ++i) {
      const std::string& run = han_runs[pick(han_runs.size())];
      std::size_t chars = run.size() / 3, at = pick(chars - 3);
      std::string two_han = run.substr(at * 3, 6);
      std::string three_han = run.substr(at * 3, 9);
      plain.queries.push_back({i % 2 ? two_han : word(), true});
      pinyin.queries.push_back({compute_search_keys(three_han).pinyin, true});
      initials.queries.push_back({compute_search_keys(run.substr(at * 3, 9 + 3 * (i % 2))).initials, true});
    }
    for (int i = 0; i < 100; ++i) {
      plain.queries.push_back({i % 2 ? "不存在" + han(2) + "词" : "zqxj" + letters(4), false});
      pinyin.queries.push_back({"zhuangqxv" + letters(3), false});
      initials.queries.push_back({"qxzj" + letters(1), false});
    }
    return {plain, pinyin, initials};
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  static std::string utf8(char32_t cp) {
    std::string out;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
    return out;
  }

  // Common ideographs: a skewed pick from the first part of the block, so words repeat as in prose.
  std::string han(int chars) {
    std::string s;
    for (int i = 0; i < chars; ++i) {
      std::size_t r = pick(3000);
      s += utf8(0x4E00 + static_cast<char32_t>(r * r / 600));
    }
    return s;
  }

  std::string letters(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + pick(26));
    return s;
  }

  std::string word() {
    static const std::vector<std::string> kWords = {
        "the", "and", "report", "meeting", "Clipboard", "history", "deploy", "release", "budget", "draft",
        "review", "customer", "invoice", "server", "database", "network", "password", "schedule", "project",
        "manager", "summary", "quarter", "revenue", "design", "feature", "request", "response", "function",
        "variable", "timeout", "connection", "Windows", "update", "version", "install", "error", "warning",
        "document", "spreadsheet", "presentation", "address", "contact", "phone", "email", "office", "team",
        "weekly", "monthly", "approval", "contract", "shipment", "delivery", "payment", "account", "profile"};
    // About one word in eight is a made-up one, so rare terms exist too.
    if (pick(8) == 0) return letters(4 + static_cast<int>(pick(6)));
    return kWords[pick(kWords.size())];
  }

  std::size_t text_size() {
    std::size_t r = pick(100);
    if (r < 60) return 10 + pick(190);
    if (r < 90) return 200 + pick(1800);
    return 2000 + pick(18000);
  }

  std::string english(std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += word() + (pick(12) == 0 ? ". " : " ");
    return s;
  }

  std::string chinese(std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += pick(10) == 0 ? std::string("，") : han(1);
    return s;
  }

  std::string mixed(std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += pick(2) ? chinese(12) : " " + english(12) + " ";
    return s;
  }

  std::string html(std::size_t bytes) {
    std::string s = "<div class=\"content\">\n";
    while (s.size() < bytes) s += "  <p class=\"para\"><a href=\"https://example.com/" + word() + "\">" + english(40) + "</a></p>\n";
    return s + "</div>\n";
  }

  static std::string han_run(const std::string& text) {
    std::string best, cur;
    for (std::size_t i = 0; i + 2 < text.size();) {
      auto b = static_cast<unsigned char>(text[i]);
      if (b >= 0xE4 && b <= 0xE9) {
        cur.append(text, i, 3);
        i += 3;
      } else {
        if (cur.size() > best.size()) best = cur;
        cur.clear();
        i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      }
    }
    return cur.size() > best.size() ? cur : best;
  }

  CorpusEntry entry(int i) {
    std::size_t r = pick(100);
    CorpusEntry e{"", "text", {}, {}};
    if (r < 38) {
      e.content = english(text_size());
    } else if (r < 68) {
      e.content = chinese(text_size());
    } else if (r < 76) {
      e.content = mixed(text_size());
    } else if (r < 82) {
      e.content = html(text_size());
    } else if (r < 90) {
      e.content = "https://www." + word() + ".example.com/" + word() + "/" + letters(6) + "?id=" + std::to_string(i);
    } else if (r < 99) {
      for (std::size_t k = 0, n = 1 + pick(4); k < n; ++k) {
        static const char* kExt[] = {"docx", "pdf", "png", "mp4", "xlsx", "txt", "mp3", "zip"};
        e.paths.push_back(files_dir_ + "/" + word() + "_" + std::to_string(i) + "_" + std::to_string(k) +
                          "." + kExt[pick(8)]);
      }
      e.content = format_files_content(e.paths, false);
      e.type = "files";
    } else {
      e.type = "image";
      DecodedImage image;
      image.width = 320;
      image.height = 200;
      image.pixels.resize(std::size_t{320} * 200 * 4);
      for (std::size_t p = 0; p < image.pixels.size(); p += 4) {
        image.pixels[p] = static_cast<std::uint8_t>(i);
        image.pixels[p + 1] = static_cast<std::uint8_t>(p / 1280);
        image.pixels[p + 2] = static_cast<std::uint8_t>(p / 7);
        image.pixels[p + 3] = 255;
      }
      e.png = *encode_png(image);
      e.content = png_data_url(e.png);
      return e;
    }
    if (e.type == "text") e.content += " #" + std::to_string(i);  // every entry distinct
    return e;
  }

  std::string files_dir_;
  std::mt19937 rng_;
};

}  // namespace vexlo::bench
