#include <gtest/gtest.h>

#include <fstream>

#include "app/dispatch.hpp"
#include "clipboard/files_content.hpp"
#include "clipboard/image_data_url.hpp"
#include "clipboard/history_commands.hpp"
#include "clipboard_fixture.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"
#include "core/clock.hpp"
#include "platform/clock.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;

class Commands : public test::ClipboardApp {
 protected:
  CommandResult call(std::string_view name, const Json& payload) {
    const CommandEntry* entry = find_command(name);
    EXPECT_NE(entry, nullptr) << name;
    return run_command(*entry, payload, CommandContext{app(), "main"});
  }
  Json ok(std::string_view name, const Json& payload = Json::object()) {
    auto result = call(name, payload);
    EXPECT_TRUE(result.has_value()) << name << ": " << (result ? "" : result.error());
    // A command that writes its answer's text itself must write exactly the result's text.
    if (const CommandEntry* entry = find_command(name); result && entry && entry->text_body) {
      auto text = run_command_text(*entry, payload, CommandContext{app(), "main"});
      EXPECT_EQ(text ? text->join_wiping() : text.error(), to_compact_json(*result)) << name << " " << payload.dump();
    }
    return result ? Json::parse(result->dump()) : Json();
  }
  std::string error(std::string_view name, const Json& payload) {
    auto result = call(name, payload);
    EXPECT_FALSE(result.has_value()) << name;
    return result ? std::string() : result.error();
  }
  std::vector<std::string> contents(const Json& options) {
    std::vector<std::string> out;
    for (auto& r : ok("get_clipboard_history", Json{{"options", options}})) out.push_back(r["content"]);
    return out;
  }
  std::int64_t add(const std::string& content, const std::string& type = "text", std::int64_t pinned = 0,
                   std::int64_t favorite = 0) {
    auto id = test::insert_history(db(), content, type, ++clock_, pinned, favorite,
                                   type == "image" ? std::optional<std::string>("") : std::optional<std::string>(content));
    EXPECT_TRUE(db().execute("UPDATE clipboard_history SET content_hash = ?1 WHERE id = ?2", sha256_hex(content), id));
    return id;
  }
  std::int64_t clock_ = now_unix_ms() - 100'000;
};

TEST_F(Commands, SearchByTextPinyinAndInitials) {
  add("中文测试");
  add("Hello World");
  add("绿色 lvse");
  add("https://example.com/Page");
  add(format_files_content({"C:\\pics\\photo.PNG"}, false), "files");
  struct Case {
    Json options;
    std::vector<std::string> want;
  } cases[] = {
      {Json{{"search", "zhongwen"}}, {"中文测试"}},
      {Json{{"search", "zwcs"}}, {"中文测试"}},
      {Json{{"search", "  WORLD   hello "}}, {"Hello World"}},
      {Json{{"search", "hello zhong"}}, {}},
      {Json{{"search", "lüse"}}, {"绿色 lvse"}},
      {Json{{"search", "example.com/page"}}, {"https://example.com/Page"}},
      {Json{{"search", "\u3000 "}}, {}},
      {Json{{"typeFilter", "link"}}, {"https://example.com/Page"}},
      {Json{{"typeFilter", "image"}}, {format_files_content({"C:\\pics\\photo.PNG"}, false)}},
      {Json{{"contentType", "files"}}, {format_files_content({"C:\\pics\\photo.PNG"}, false)}},
  };
  for (auto& c : cases) {
    auto got = contents(c.options);
    if (c.options.value("search", "") == "\u3000 ") {
      EXPECT_EQ(got.size(), 5u);  // white space only adds no clause
      continue;
    }
    EXPECT_EQ(got, c.want) << c.options.dump();
  }
  EXPECT_EQ(error("get_clipboard_history", Json{{"options", {{"typeFilter", "Text"}}}}),
            "BusinessError: 条目类型筛选参数无效");
  EXPECT_EQ(error("get_clipboard_history", Json{{"options", {{"typeFilter", ""}}}}),
            "BusinessError: 条目类型筛选参数无效");
}

TEST_F(Commands, ListingOrderAndPageBounds) {
  for (int i = 0; i < 510; ++i) add("row" + std::to_string(i));
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET is_pinned = 1 WHERE content = 'row3'"));
  auto first = ok("get_clipboard_history");
  ASSERT_EQ(first.size(), 100u);
  EXPECT_EQ(first[0]["content"], "row3");
  EXPECT_EQ(first[1]["content"], "row509");
  EXPECT_EQ(ok("get_clipboard_history", Json{{"options", {{"limit", 0}}}}).size(), 1u);
  EXPECT_EQ(ok("get_clipboard_history", Json{{"options", {{"limit", 10000}}}}).size(), 500u);
  EXPECT_EQ(ok("get_clipboard_history", Json{{"options", {{"limit", 1}, {"offset", -5}}}})[0]["content"], "row3");
  EXPECT_EQ(ok("get_clipboard_history", Json{{"options", {{"limit", 2}, {"offset", 1}}}})[1]["content"], "row508");
  EXPECT_EQ(ok("get_clipboard_history", Json{{"options", {{"favoriteGroupId", 1}, {"uncategorized", true}}}}),
            Json::array());
}

TEST_F(Commands, ImageRowsCarryTheirThumbnail) {
  std::string full = png_data_url(test::png_bytes(960, 480));
  auto id = add(full, "image");
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET thumb = 'data:image/png;base64,AAAA' WHERE id = ?1", id));
  auto rows = ok("get_clipboard_history");
  EXPECT_EQ(rows[0]["content"], "data:image/png;base64,AAAA");
  EXPECT_EQ(rows[0]["thumb"], "data:image/png;base64,AAAA");
  EXPECT_TRUE(ok("get_clipboard_history", Json{{"options", {{"search", "base64"}}}}).empty());
}

TEST_F(Commands, PageTextIsTheResultsTextForAnyContent) {
  // Escapes at and across the answer's piece boundaries, texts of every kind, nulls and an empty row:
  // ok() checks the text answer against the JSON result byte for byte.
  std::string every_control;
  for (char c = 0; c < 0x20; ++c) every_control.push_back(c);
  std::string long_escaped = std::string(TextPieces::kPieceBytes - 20, 'x');
  for (int i = 0; i < 40; ++i) long_escaped += i % 2 ? "\"\n" : "中";
  long_escaped += std::string(TextPieces::kPieceBytes, '\t');
  for (const std::string& content : {std::string(), every_control + "\"\\/\x7f", std::string("\u2028 😀 ünï"),
                                     long_escaped, std::string(3 * TextPieces::kPieceBytes + 5, 'a')}) {
    add(content);
  }
  const auto image = add("data:image/png;base64,full", "image");
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET preview = NULL, source_app = 'a\"b', favorite_group_id = 7 "
                           "WHERE id = ?1",
                           image));
  auto rows = ok("get_clipboard_history");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1]["content"], std::string(3 * TextPieces::kPieceBytes + 5, 'a'));
  EXPECT_EQ(rows[2]["content"], long_escaped);
  EXPECT_EQ(rows[5]["content"], "");
  (void)ok("get_clipboard_history", Json{{"options", {{"search", "中"}}}});
  (void)ok("get_clipboard_history", Json{{"options", {{"search", "nothing matches"}}}});
}

TEST_F(Commands, AnEntryStoredAsInvalidUtf8IsListedAndFoundWithReplacements) {
  // Bytes another writer stored; ok() also holds the hand-written answer text to the JSON result.
  add("fine");
  auto bad = add("placeholder");
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET content = CAST(X'6f6ba0e4b8ad' AS TEXT), "
                           "preview = CAST(X'ff' AS TEXT), source_app = CAST(X'62616480' AS TEXT) WHERE id = ?1",
                           bad));
  const Json shown = ok("get_clipboard_history")[0];
  EXPECT_EQ(shown["content"], "ok\uFFFD中");
  EXPECT_EQ(shown["preview"], "\uFFFD");
  EXPECT_EQ(shown["source_app"], "bad\uFFFD");
  for (const Json& options : {Json{{"search", "ok"}}, Json{{"search", "中"}}, Json{{"search", "zhong"}},
                              Json{{"typeFilter", "text"}, {"search", "ok"}}}) {
    auto found = ok("get_clipboard_history", Json{{"options", options}});
    ASSERT_EQ(found.size(), 1u) << options.dump();
    EXPECT_EQ(found[0]["id"], bad);
  }
  EXPECT_TRUE(test::holds_bytes(db(), "clipboard_history", "content", bad, "ok\xA0\xE4\xB8\xAD"));
}

TEST_F(Commands, PinLimitAndItemCommands) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(add("e" + std::to_string(i)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ok("toggle_pin_item", Json{{"id", ids[i]}})["ok"], true);
  auto refused = ok("toggle_pin_item", Json{{"id", ids[3]}});
  EXPECT_EQ(refused, (Json{{"ok", false}, {"message", "最多可置顶 3 条，请先取消其他条目的置顶"}}));
  auto unpinned = ok("toggle_pin_item", Json{{"id", ids[0]}});
  EXPECT_EQ(unpinned["item"]["is_pinned"], 0);
  EXPECT_EQ(ok("toggle_pin_item", Json{{"id", ids[3]}})["item"]["is_pinned"], 1);
  EXPECT_EQ(ok("toggle_pin_item", Json{{"id", 0}}), (Json{{"ok", false}, {"message", "条目 id 无效"}}));
  EXPECT_EQ(ok("toggle_pin_item", Json{{"id", 999}}), (Json{{"ok", true}}));
  EXPECT_EQ(error("delete_clipboard_item", Json{{"id", -1}}), "条目 id 无效");
  EXPECT_EQ(ok("delete_clipboard_item", Json{{"id", 999}}), false);
  EXPECT_EQ(ok("delete_clipboard_item", Json{{"id", ids[3]}}), true);
  EXPECT_TRUE(error("toggle_pin_item", Json{{"id", "1"}}).starts_with("invalid args `id` for command `toggle_pin_item`"));
}

TEST_F(Commands, ClearKeepsPinnedAndFavoritesAndRestartsIdsWhenEmpty) {
  add("plain");
  auto pinned = add("pinned", "text", 1);
  auto favorite = add("favorite", "text", 0, 1);
  EXPECT_EQ(ok("clear_clipboard_history"), nullptr);
  EXPECT_EQ(history_contents(), (std::vector<std::string>{"pinned", "favorite"}));
  ok("delete_clipboard_item", Json{{"id", pinned}});
  ok("delete_clipboard_item", Json{{"id", favorite}});
  ok("clear_clipboard_history");
  EXPECT_EQ(add("fresh"), 1);
  platform::advance_clock_ms(1);
  EXPECT_EQ(ok("cleanup_expired_history"), 0);
}

TEST_F(Commands, FavoritesAndGroups) {
  auto entry = add("star me");
  auto other = add("not a favorite");
  auto group = ok("save_favorite_group", Json{{"input", {{"name", "\u3000 工作 "}}}});
  EXPECT_EQ(group, (Json{{"id", 1}, {"name", "工作"}, {"count", 0}}));
  EXPECT_EQ(error("save_favorite_group", Json{{"input", {{"name", "工作"}}}}), "BusinessError: 分类\"工作\"已存在");
  EXPECT_TRUE(ok("save_favorite_group", Json{{"input", {{"name", "Work"}}}}).is_object());
  EXPECT_TRUE(ok("save_favorite_group", Json{{"input", {{"name", "work"}}}}).is_object());
  EXPECT_EQ(error("save_favorite_group", Json{{"input", {{"id", 1}, {"name", "  "}}}}), "BusinessError: 分类名称不能为空");
  EXPECT_EQ(error("save_favorite_group", Json{{"input", {{"id", 77}, {"name", "新"}}}}),
            "BusinessError: 分类不存在或已被删除");

  EXPECT_EQ(error("set_favorite_category", Json{{"recordId", other}, {"groupId", 1}}),
            "BusinessError: 仅收藏条目支持设置分类");
  EXPECT_EQ(ok("toggle_favorite_item", Json{{"id", entry}})["is_favorite"], 1);
  EXPECT_EQ(ok("set_favorite_category", Json{{"recordId", entry}, {"groupId", 1}}), nullptr);
  EXPECT_EQ(error("set_favorite_category", Json{{"recordId", entry}, {"groupId", 0}}), "条目 id 无效");
  EXPECT_EQ(error("set_favorite_category", Json{{"recordId", entry}, {"groupId", 55}}),
            "BusinessError: 分类不存在或已被删除");
  EXPECT_EQ(error("set_favorite_category", Json{{"recordId", 999}}), "BusinessError: 条目不存在或已被删除");
  EXPECT_EQ(ok("save_favorite_group", Json{{"input", {{"id", 1}, {"name", "工作"}}}})["count"], 1);
  EXPECT_EQ(ok("get_favorite_groups")[0], (Json{{"id", 1}, {"name", "工作"}, {"count", 1}}));
  EXPECT_EQ(contents(Json{{"favoriteOnly", true}, {"favoriteGroupId", 1}}), std::vector<std::string>{"star me"});

  auto unstarred = ok("toggle_favorite_item", Json{{"id", entry}});
  EXPECT_EQ(unstarred["is_favorite"], 0);
  EXPECT_EQ(unstarred["favorite_group_id"], nullptr);
  EXPECT_EQ(ok("toggle_favorite_item", Json{{"id", entry}})["favorite_group_id"], nullptr);
  EXPECT_EQ(ok("toggle_favorite_item", Json{{"id", 999}}), nullptr);
  EXPECT_EQ(error("toggle_favorite_item", Json{{"id", 0}}), "条目 id 无效");

  ok("set_favorite_category", Json{{"recordId", entry}, {"groupId", 1}});
  EXPECT_EQ(ok("delete_favorite_group", Json{{"id", 1}}), nullptr);
  EXPECT_EQ(ok("delete_favorite_group", Json{{"id", 1}}), nullptr);
  EXPECT_EQ(contents(Json{{"favoriteOnly", true}, {"uncategorized", true}}), std::vector<std::string>{"star me"});
  EXPECT_EQ(ok("get_favorite_groups").size(), 2u);
}

TEST_F(Commands, CopyItemWritesTheFullEntryAndChecksItsType) {
  std::string full = png_data_url(test::png_bytes(960, 480));
  auto id = add(full, "image");
  std::string thumb = *make_thumbnail_data_url(full);
  for (std::string bad : {"Text", "markdown", ""})
    EXPECT_EQ(error("copy_item", Json{{"content", "x"}, {"contentType", bad}}), "内容类型参数无效");
  EXPECT_EQ(ok("copy_item", Json{{"content", thumb}, {"contentType", "image"}, {"recordId", id}}), nullptr);
  auto state = sim::clipboard_state();
  ASSERT_EQ(state["formats"].size(), 2u);
  EXPECT_EQ(state["formats"][0]["name"], "PNG");
  auto png = base64_decode(state["formats"][0]["base64"].get<std::string>());
  EXPECT_EQ(decode_image_limited(*png)->width, 960u);
  EXPECT_EQ(error("copy_item", Json{{"content", thumb}, {"contentType", "image"}, {"recordId", 999}}),
            "BusinessError: 该条目已被删除，无法取回原图");
  EXPECT_EQ(ok("copy_item", Json{{"content", "plain"}, {"contentType", nullptr}}), nullptr);
  EXPECT_EQ(sim::clipboard_state()["formats"][0]["name"], "CF_UNICODETEXT");
}

TEST_F(Commands, CopyItemPrunesVanishedFiles) {
  test::TempDir files;
  auto a = (files.path() / "a.txt").string(), b = (files.path() / "b.txt").string();
  auto gone = (files.path() / "gone.txt").string();
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  std::string content = format_files_content({a, gone, b}, true);
  auto id = add(content, "files");
  events("clipboard-cleaned");
  EXPECT_EQ(ok("copy_item", Json{{"content", content}, {"contentType", "files"}, {"recordId", id}}), nullptr);
  auto row = get_history_record(db(), id);
  EXPECT_EQ((*row)->content, format_files_content({a, b}, true));
  EXPECT_EQ((*row)->preview, "a.txt、b.txt");
  EXPECT_EQ(events("clipboard-cleaned").size(), 1u);
  auto clip = sim::clipboard_state()["formats"];
  EXPECT_EQ(clip[0]["name"], "CF_HDROP");
  EXPECT_EQ(clip[1]["name"], "Preferred DropEffect");
  EXPECT_EQ(clip[1]["base64"], base64_encode(std::string("\x02\0\0\0", 4)));

  std::string all_gone = format_files_content({gone}, false);
  add(all_gone, "files", 0, 1);
  EXPECT_EQ(error("copy_item", Json{{"content", all_gone}, {"contentType", "files"}}),
            "BusinessError: 文件已不存在或无法访问，条目因置顶/收藏被保留");
  state().settings.lock()->protect_pinned_favorite_files = false;
  EXPECT_EQ(error("copy_item", Json{{"content", all_gone}, {"contentType", "files"}}),
            "BusinessError: 文件不可访问，条目已自动清除");
  EXPECT_EQ(test::query_i64(db(), "SELECT COUNT(*) FROM clipboard_history"), 1);
  EXPECT_EQ(error("copy_item", Json{{"content", "{broken"}, {"contentType", "files"}}),
            "BusinessError: 文件不可访问，条目已自动清除");
}

}  // namespace
}  // namespace vexlo
