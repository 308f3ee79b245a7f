#pragma once
// A history of realistic clipboard entries at the 10,000-entry limit, the same on every run (fixed
// random start): English 38 %, Chinese 30 % (as prose: a few hundred common characters make most of
// it), mixed 8 %, HTML source 6 %, links 8 %, file lists 9 %, images 1 %; texts 60 % 10–200 B, 30 %
// 200 B–2 KB, 10 % 2–20 KB. Also the search queries per class. Two variants hold long Chinese rows
// instead (2–8 KB): of single characters, every other one of several readings, or of real words of
// two and three characters with the function characters between them, as Chinese prose is written.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/files_content.hpp"
#include "clipboard/image_data_url.hpp"
#include "media/image.hpp"
#include "storage/search_index.hpp"
#include "storage/search_key.hpp"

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

// The Chinese entries of a corpus: texts of every size, as above (the default), or rows of 2–8 KB.
enum class ChineseRows {
  Mixed,
  LongCharacters,  // every other common character one of several readings
  LongWords,       // real words, most holding a character of several readings
};

class CorpusMaker {
 public:
  // Files entries name files in files_dir; the caller creates them (entries whose files are gone are
  // removed by the program).
  explicit CorpusMaker(std::string files_dir, ChineseRows rows = ChineseRows::Mixed, std::uint32_t start = 20261214)
      : files_dir_(std::move(files_dir)), rng_(start), rows_(rows) {
    for (std::size_t at = 0; at < kCommonHan.size(); at += 3) {
      if (has_several_readings(kCommonHan.substr(at, 3))) several_readings_.push_back(at / 3);
    }
    for (std::string_view words = kChineseWords; !words.empty();) {
      const std::size_t space = std::min(words.find(' '), words.size());
      if (has_several_readings(words.substr(0, space))) chinese_words_.emplace_back(words.substr(0, space));
      words.remove_prefix(std::min(space + 1, words.size()));
    }
  }

  std::vector<CorpusEntry> entries(int count) {
    std::vector<CorpusEntry> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(entry(i));
    return out;
  }

  // Queries as people type them, per class: 100 that match, mostly everyday terms (common English
  // words, alone or in pairs; common two-character Chinese words, their pinyin and initials; now and
  // then a rare word of one entry), and 100 that match nothing although every gram of them is common
  // (common words run together, common characters in an order no entry has). `matches` tells
  // whether any row holds a query; candidates are drawn until each kind has its 100. A last class has
  // only terms that match nothing: long full-pinyin terms of words of the entries run together.
  template <class Matches>
  std::vector<QueryClass> queries(const std::vector<CorpusEntry>& corpus, Matches matches) {
    std::vector<std::string> han_runs, rare_words;
    for (const CorpusEntry& e : corpus) {
      if (e.type != "text") continue;
      std::string run = han_run(e.content);
      if (run.size() >= 12) han_runs.push_back(run);
      if (e.content.size() < 400) {
        for (const std::string& w : words_of(e.content))
          if (w.size() >= 5 && std::find(kWords.begin(), kWords.end(), w) == kWords.end()) rare_words.push_back(w);
      }
    }
    auto han_word = [&](std::size_t chars) {
      const std::string& run = han_runs[pick(han_runs.size())];
      return run.substr(pick(run.size() / 3 - chars + 1) * 3, chars * 3);
    };
    auto lower = [](std::string w) {
      for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return w;
    };
    QueryClass plain{"plain", {}}, pinyin{"full pinyin", {}}, initials{"initials", {}};
    auto add = [&](QueryClass& c, const std::string& q, bool want_match, int& left) {
      if (left == 0 || q.empty() || matches(q) != want_match) return;
      c.queries.push_back({q, want_match});
      --left;
    };
    for (int left = 100; left > 0;) {
      std::size_t r = pick(10);
      std::string q = r < 4   ? lower(common_word())
                      : r < 6 ? lower(common_word()) + " " + lower(common_word())
                      : r < 9 ? han_word(2)
                              : rare_words[pick(rare_words.size())];
      add(plain, q, true, left);
    }
    for (int left = 100; left > 0;) add(pinyin, search_key::first_reading(compute_search_keys(han_word(2 + (pick(10) < 3))).pinyin), true, left);
    for (int left = 100; left > 0;) add(initials, search_key::first_reading(compute_search_keys(han_word(2 + pick(2))).initials), true, left);
    // Longer ones are drawn as short ones keep matching something.
    for (int left = 100, tries = 0; left > 0; ++tries) {
      std::string q = pick(2) ? lower(common_word()) + lower(common_word()) : han(3 + tries / 100);
      add(plain, q, false, left);
    }
    for (int left = 100, tries = 0; left > 0; ++tries)
      add(pinyin, search_key::first_reading(compute_search_keys(han(3 + tries / 100)).pinyin), false, left);
    for (int left = 100, tries = 0; left > 0; ++tries)
      add(initials, search_key::first_reading(compute_search_keys(han(4 + tries / 100)).initials), false, left);
    // Long full-pinyin terms that match nothing: words of the entries' Chinese text run together, 4 to
    // 6 syllables in all (as shijian + wenti). Each word's pinyin is in some row, and every gram of
    // the term in many. Drawn last, so that the other classes keep their queries.
    QueryClass long_pinyin{"full pinyin, 4-6 syllables", {}};
    for (int left = 100; left > 0;) {
      static const std::vector<std::vector<std::size_t>> kWordChars = {{2, 2}, {2, 3}, {3, 2}, {3, 3}, {2, 2, 2}};
      std::string q;
      for (std::size_t chars : kWordChars[pick(kWordChars.size())])
        q += search_key::first_reading(compute_search_keys(han_word(chars)).pinyin);
      add(long_pinyin, q, false, left);
    }
    if (rows_ != ChineseRows::LongWords) return {plain, pinyin, initials, long_pinyin};
    // Two or three of the rows' words run together, in full pinyin of any of their readings (银行长度:
    // yinhangzhangdu): every word is in thousands of rows, and every run of letters of the term in
    // most, so only the order of the words tells rows apart.
    QueryClass run_together{"2-3 words run together", {}};
    for (int left = 100; left > 0;) {
      std::string q;
      for (std::size_t n = 2 + pick(2); n > 0; --n) q += any_reading(compute_search_keys(chinese_words_[pick(chinese_words_.size())]).pinyin);
      add(run_together, q, false, left);
    }
    return {plain, pinyin, initials, long_pinyin, run_together};
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  static bool has_several_readings(std::string_view text) {
    return compute_search_keys(text).pinyin.find(search_key::kGroupOpen) != std::string::npos;
  }

  // One reading of a key: a choice of each group drawn at random.
  std::string any_reading(std::string_view key) {
    std::string out;
    for (std::size_t at = 0; at < key.size(); ++at) {
      if (key[at] != search_key::kGroupOpen) {
        out += key[at];
        continue;
      }
      const std::size_t close = key.find(search_key::kGroupClose, at);
      std::vector<std::string_view> choices;
      for (std::string_view group = key.substr(at + 1, close - at - 1); !group.empty();) {
        const std::size_t next = std::min(group.find(search_key::kGroupNext), group.size());
        choices.push_back(group.substr(0, next));
        group.remove_prefix(std::min(next + 1, group.size()));
      }
      out += choices[pick(choices.size())];
      at = close;
    }
    return out;
  }

  static std::string utf8(char32_t cp) {
    std::string out;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
    return out;
  }

  // The most common characters of Chinese prose, roughly in order of frequency.
  static constexpr std::string_view kCommonHan =
      "的是在一不了有人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同"
      "工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二"
      "理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那"
      "社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条"
      "只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次"
      "品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几"
      "九区强放决西被干做必战先回则任取据处队南给色光门即保治北造百规热领七海口东导器压"
      "志世金增争济阶油思术极交受联什认六共权收证改清己美再采转更单风切打白教速花带安场"
      "身车例真务具万每目至达走积示议声报斗完类八离华名确才科张信马节话米整空元况今集温"
      "传土许步群广石记需段研界拉林律叫且究观越织装影算低持音众书布复容儿须际商非验连断"
      "深难近矿千周委素技备半办青省列习响约支般史感劳便团往酸历市克何除消构府称太准精值"
      "号率族维划选标写存候毛亲快效斯院查江型眼王按格养易置派层片始却专状育厂京识适属圆"
      "包火住调满县局照参红细引听该铁价严";

  // Characters as in prose: four in five from the common ones above with a Zipf-like weight (the
  // character of rank r weighs 1 / (r + 10)), so that a long row holds most common syllables; the
  // rest a skewed pick from the first part of the block, so that rare terms exist too.
  std::string han(int chars) {
    std::string s;
    for (int i = 0; i < chars; ++i) {
      if (pick(5) != 0) {
        const std::size_t rank =
            rows_ == ChineseRows::LongCharacters && pick(2) ? several_readings_[pick(several_readings_.size())] : common_rank_(rng_);
        s.append(kCommonHan.substr(rank * 3, 3));
        continue;
      }
      std::size_t r = pick(3000);
      s += utf8(0x4E00 + static_cast<char32_t>(r * r / 600));
    }
    return s;
  }

  static std::discrete_distribution<std::size_t> zipf_ranks(std::size_t n) {
    std::vector<double> weights(n);
    for (std::size_t r = 0; r < n; ++r) weights[r] = 1.0 / static_cast<double>(r + 10);
    return {weights.begin(), weights.end()};
  }

  std::string letters(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + pick(26));
    return s;
  }

  static inline const std::vector<std::string> kWords = {
      "the", "and", "report", "meeting", "Clipboard", "history", "deploy", "release", "budget", "draft",
      "review", "customer", "invoice", "server", "database", "network", "password", "schedule", "project",
      "manager", "summary", "quarter", "revenue", "design", "feature", "request", "response", "function",
      "variable", "timeout", "connection", "Windows", "update", "version", "install", "error", "warning",
      "document", "spreadsheet", "presentation", "address", "contact", "phone", "email", "office", "team",
      "weekly", "monthly", "approval", "contract", "shipment", "delivery", "payment", "account", "profile"};

  std::string common_word() { return kWords[pick(kWords.size())]; }

  std::string word() {
    // About one word in eight is a made-up one, so rare terms exist too.
    if (pick(8) == 0) return letters(4 + static_cast<int>(pick(6)));
    return common_word();
  }

  static std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        cur += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (!cur.empty()) {
        out.push_back(std::move(cur));
        cur.clear();
      }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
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

  // Common two- and three-character words; those with a character of several readings are taken.
  static constexpr std::string_view kChineseWords =
      "银行 行为 行李 行业 行动 运行 进行 行人 长度 长大 成长 校长 长期 生长 部长 重要 重新 重复 尊重 重量 "
      "重点 音乐 快乐 乐观 乐器 还是 还有 归还 还款 觉得 睡觉 得到 获得 得分 地方 地区 土地 地图 地点 都市 "
      "首都 都是 会计 会议 机会 调查 调整 空调 调动 单位 简单 单独 便宜 方便 便利 随便 数量 数据 数学 数字 "
      "分数 少数 发展 头发 发现 发生 发出 处理 好处 处于 处分 处长 着急 睡着 看着 朝着 差不多 差别 出差 "
      "差点 传说 传统 宣传 传播 说服 说明 说话 降低 投降 降落 朝阳 朝代 中国 中心 中奖 中间 应该 应用 答应 "
      "应当 相信 相同 照相 相关 相似 正确 正月 正在 少年 多少 减少 空间 空气 空闲 期间 时间 房间 系统 关系 "
      "联系 系列 角色 角度 主角 角落 尽管 尽量 尽快 干净 干部 干活 种子 种植 各种 种类 教育 教师 教学 难过 "
      "困难 灾难 难道 分别 别人 别的 大夫 大学 大量 给予 供给 给出 背景 背包 背后 只是 只有 只要 曾经 假期 "
      "真假 转变 转动 结果 结实 结束 结构 看守 看见 模样 模型 倒是 更加 更新 更多 没有 没落 没错 血液 血管 "
      "熟悉 露出 压力 恶心 厌恶 恶劣 强大 勉强 强调 效率 率先 省份 反省 弹性 子弹 场合 合同 合作 同样 同时 "
      "胡同 的确 目的 的话 和平 暖和 和谐 兴趣 高兴 兴奋 称呼 称为 创造 创新 安宁 宁可 漂亮 漂流 宿舍 奔跑 "
      "似的 挣扎 几乎 号码 冲动 参加 参考 人参 长城 银行卡 重庆 大厦 了解 为了 因为 作为 以为 为什么 什么 "
      "怎么 那么 要求 需要 主要 还原 着陆 间隔 行长 调皮 好奇 爱好 供应 反应 适应 地位 车辆 车站 朝鲜 "
      "记载 载体 省略 节省 占领 占据 悄悄 勾当 上当 当然 当时 应对 相当 丁当 切实 一切 切割 奇怪 曲线 歌曲 "
      "弯曲 作曲 音调 声调 语调 单调 传记 记得 得了 不得 得以 了不起 不了 好了 看了";

  // Function characters, between most of the words.
  static constexpr std::string_view kFunctionHan = "的了在是和也就都而与把被对从向又还地得着过";

  std::string chinese_words(std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) {
      s += chinese_words_[pick(chinese_words_.size())];
      const std::size_t r = pick(12);
      if (r < 7) s += kFunctionHan.substr(pick(kFunctionHan.size() / 3) * 3, 3);
      else if (r < 9) s += pick(3) ? "，" : "。";
    }
    return s;
  }

  std::string long_chinese() { return rows_ == ChineseRows::LongWords ? chinese_words(2000 + pick(6000)) : chinese(2000 + pick(6000)); }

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
      e.content = rows_ == ChineseRows::Mixed ? chinese(text_size()) : long_chinese();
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
  std::discrete_distribution<std::size_t> common_rank_ = zipf_ranks(kCommonHan.size() / 3);
  ChineseRows rows_ = ChineseRows::Mixed;
  std::vector<std::size_t> several_readings_;  // ranks of the common characters of several readings
  std::vector<std::string> chinese_words_;             // the words of kChineseWords with a character of several readings
};

}  // namespace vexlo::bench
