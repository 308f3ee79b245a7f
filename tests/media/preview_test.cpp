/*
 * Runs the preview commands against a simulated desktop and checks what reaches the preview
 * window, the disk and the shell. A test stores a history entry or snippet, opens it by id, then
 * reads it back through get_preview_state or follows it into the file commands. Opening an entry
 * replaces the shown record and, with it, the set of registered paths, which decides what
 * read_preview_text and open_preview_file will touch. Two plain tests at the side cover how a
 * picture extension and a suggested JSON file name are derived.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/running_app.hpp"
#include "app/command_table.hpp"
#include "app/dispatch.hpp"
#include "core/state.hpp"
#include "desktop/desktop_clock.hpp"
#include "framework/app.hpp"
#include "framework/app_inner.hpp"
#include "media/preview_files.hpp"
#include "media/preview_window.hpp"
#include "platform/sim/machine.hpp"
#include "storage/preview_cache.hpp"
#include "storage/storage_fixture.hpp"
#include "util/base64.hpp"

namespace vexlo {
namespace {

using nlohmann::json;

// A running application with the main panel, AppState over a fresh database and pages attached for
// the main and preview windows; commands run as the dispatcher runs them.
class PreviewApp : public ::testing::Test {
 protected:
  // The order matters: the clock is replaced before the application starts, and the open database
  // is placed in the state before manage() hands that state over, so the first command already
  // finds both. The ASSERT lines stop here on failure, and the test body is then skipped.
  void SetUp() override {
    set_desktop_clock({nullptr, [](std::int64_t) {}});
    running_.emplace("test.vexlo.media", std::move(fw::Builder().dialogs()));
    handle_ = running_->handle();
    auto main = handle_.build_window({.label = "main", .url = "index.html", .title = "Vexlo", .size = {400, 600},
                                      .visible = true});
    ASSERT_TRUE(main.has_value());
    state_ = std::make_shared<AppState>(dir_.path());
    state_->db.unsafe_value() = test::open_or_fail(dir_.path());
    ASSERT_TRUE(handle_.manage(state_));
    pages_["main"] = handle_.inner()->attach_page("main");
    pages_["preview"] = handle_.inner()->attach_page("preview");
  }

  // The application goes first, so nothing of it is still running when the default clock is put
  // back.
  void TearDown() override {
    running_.reset();
    set_desktop_clock({});
  }

  Database& db() { return state_->db.unsafe_value(); }

  CommandResult call(std::string_view name, const json& payload = json::object(), const std::string& window = "main") {
    return test::run_bound_command(handle_, name, payload, window);
  }
  // Expects success. On failure the test is marked as failed and a null value comes back, so the
  // caller goes on without a crash. The result passes through its text form, which gives the plain
  // JSON value a page would see.
  json ok(std::string_view name, const json& payload = json::object(), const std::string& window = "main") {
    auto result = call(name, payload, window);
    EXPECT_TRUE(result.has_value()) << name << ": " << (result ? "" : result.error());
    return result ? json::parse(result->dump()) : json();
  }
  // Counts by emptying the queue: events of other names are dropped too, and a second call sees
  // just what came after the first. The zero timeout means it does not wait for late events. The
  // window must be one attached in SetUp, since another label would add a null channel to the map
  // and dereference it.
  int events(const std::string& window, const std::string& name) {
    int count = 0;
    while (auto e = pages_[window]->pop(std::chrono::milliseconds(0)))
      if (e->name == name) ++count;
    return count;
  }
  std::int64_t add_entry(const std::string& content, const std::string& type) {
    return test::insert_history(db(), content, type, 1000);
  }
  // The unnamed stream is destroyed at the end of its statement, so the bytes are flushed and the
  // file is closed before the path is returned.
  std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
    auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Takes JSON values rather than strings so that a test can list items that are no paths, such as
  // the number 7.
  std::int64_t add_files_entry(const std::vector<json>& paths) {
    return add_entry(json{{"paths", paths}, {"cut", false}}.dump(), "files");
  }

  // Declared first and therefore destroyed last, after the state whose database lives in this
  // directory.
  test::TempDir dir_;
  std::optional<test::RunningApp> running_;
  fw::AppHandle handle_;
  std::shared_ptr<AppState> state_;
  std::map<std::string, std::shared_ptr<fw::PageChannel>> pages_;
};

TEST_F(PreviewApp, InvalidIdsAndMissingEntries) {
  // Zero and negative ids are refused with an error, whereas a positive id without a row, like 999
  // below, succeeds with null.
  for (std::int64_t id : {0, -5}) {
    EXPECT_EQ(call("open_preview", {{"recordId", id}}).error(), "条目 id 无效");
    EXPECT_EQ(call("open_snippet_preview", {{"snippetId", id}}).error(), "条目 id 无效");
  }
  auto text = add_entry("hello", "text");
  ok("open_preview", {{"recordId", text}});
  EXPECT_EQ(ok("open_preview", {{"recordId", 999}}), nullptr);
  EXPECT_EQ(ok("open_snippet_preview", {{"snippetId", 999}}), nullptr);
  // The missing entries left the shown one alone.
  EXPECT_EQ(ok("get_preview_state")["record"]["id"], text);
}

TEST_F(PreviewApp, ImageEntryIsCopiedIntoThePreviewCacheAndRegistered) {
  // Nothing here decodes the picture; the jpg ending expected below goes with the image/jpeg type
  // in the data URL.
  std::string jpeg_bytes = "\xFF\xD8\xFF\xE0 not really a jpeg";
  auto id = add_entry("data:image/jpeg;base64," + base64_encode(std::string_view(jpeg_bytes)), "image");
  EXPECT_EQ(ok("open_preview", {{"recordId", id}}), nullptr);
  EXPECT_TRUE(handle_.get_window("preview"));

  auto shown = ok("get_preview_state");
  // The cached file is named after the entry: id 1 would give 剪贴板图片-1.jpg. Its name, path and byte
  // count are what the page gets in the file list.
  auto expected_path = dir_.path() / "preview-cache" / ("剪贴板图片-" + std::to_string(id) + ".jpg");
  EXPECT_EQ(shown["files"], json::array({{{"name", expected_path.filename().string()},
                                          {"path", expected_path.string()},
                                          {"size", jpeg_bytes.size()},
                                          {"kind", "image"}}}));
  EXPECT_EQ(shown["title"], nullptr);
  // The three keys are record, files and title, so a field added to the state has to be accounted
  // for here.
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_TRUE(is_registered_preview_path(handle_, expected_path.string()));

  // The upkeep prune never deletes the picture the preview shows.
  PreviewCacheAccess access{dir_.path() / "preview-cache", &state_->preview_cache_lock,
                            &state_->preview_state.raw_mutex(),
                            [this](const std::string& lowered) {
                              return state_->preview_state.unsafe_value().registered_paths.contains(lowered);
                            }};
  prune_preview_cache(access, true);
  EXPECT_TRUE(std::filesystem::exists(expected_path));
}

TEST(PictureExtension, ChosenByExactMimeType) {
  // The last rows show the fallback: a type without an extension of its own here, such as
  // image/avif, is given png.
  const std::pair<const char*, const char*> cases[] = {
      {"image/jpeg", "jpg"}, {"image/png", "png"},     {"image/x-icon", "ico"}, {"image/tiff", "tiff"},
      {"image/PNG", "png"},  {"image/svg+xml", "png"}, {"image/avif", "png"},
  };
  for (const auto& [mime, extension] : cases) EXPECT_EQ(picture_extension_for_mime(mime), extension) << mime;
}

TEST_F(PreviewApp, FilesEntryRegistersItsPathsUntilAnotherEntryIsShown) {
  auto report = write_file("Report.PDF", "%PDF");
  // Three items are listed but one file is shown: the number is not a string and the empty string
  // names nothing, so both are skipped without failing the command.
  auto files = add_files_entry({report.string(), 7, ""});
  ok("open_preview", {{"recordId", files}});
  auto shown = ok("get_preview_state");
  ASSERT_EQ(shown["files"].size(), 1u);
  EXPECT_EQ(shown["files"][0]["name"], "Report.PDF");
  EXPECT_EQ(shown["files"][0]["kind"], "other");
  // Registered paths are kept in lower case, so Report.PDF is found as report.pdf, and the query
  // below with REPORT.pdf matches as well.
  EXPECT_TRUE(state_->preview_state.lock()->registered_paths.contains((dir_.path() / "report.pdf").string()));
  EXPECT_TRUE(is_registered_preview_path(handle_, (dir_.path() / "REPORT.pdf").string()));

  // A text entry has no files, so opening it leaves nothing registered and the list becomes an
  // empty array, not null.
  ok("open_preview", {{"recordId", add_entry("plain", "text")}});
  EXPECT_FALSE(is_registered_preview_path(handle_, report.string()));
  EXPECT_EQ(ok("get_preview_state")["files"], json::array());
}

TEST_F(PreviewApp, SnippetPreviewShowsASyntheticRecord) {
  test::exec(db(), "INSERT INTO snippets (id, title, content, created_at, updated_at) VALUES "
                   "(12, '问候', 'hi there', 5, 77), (13, '', 'untitled', 5, 78)");
  // A snippet has no history row, so a record is made up for it: the id is negated (12 becomes
  // -12), the title serves as preview, and updated_at (77, not 5) becomes created_at.
  ok("open_snippet_preview", {{"snippetId", 12}});
  auto shown = ok("get_preview_state");
  EXPECT_EQ(shown["record"], json::parse(R"({"id":-12,"content":"hi there","content_type":"text","preview":"问候",
      "source_app":null,"created_at":77,"is_pinned":0,"is_favorite":0,"thumb":null,"favorite_group_id":null})"));
  EXPECT_EQ(shown["title"], "问候");
  // An empty title is reported as null in both places, not as an empty string.
  ok("open_snippet_preview", {{"snippetId", 13}});
  shown = ok("get_preview_state");
  EXPECT_EQ(shown["record"]["preview"], nullptr);
  EXPECT_EQ(shown["title"], nullptr);
}

TEST_F(PreviewApp, OnlyARefreshSendsContentAndOnlyToThePreview) {
  EXPECT_EQ(ok("get_preview_state"), nullptr);
  ok("open_preview", {{"recordId", add_entry("one", "text")}});
  // The first opening creates the window and sends no event; content is sent when a window is
  // already there, as with the second entry. This call also drains the queue, so the next count
  // covers the second opening alone.
  EXPECT_EQ(events("preview", "preview:content"), 0);
  ok("open_preview", {{"recordId", add_entry("two", "text")}});
  EXPECT_EQ(events("preview", "preview:content"), 1);
  EXPECT_EQ(events("main", "preview:content"), 0);

  // Closing does two things: the window goes away and the state returns to the null it had before
  // the first opening.
  ok("close_preview");
  EXPECT_FALSE(handle_.get_window("preview"));
  EXPECT_EQ(ok("get_preview_state"), nullptr);
}

TEST_F(PreviewApp, DestroyingTheWindowEmptiesTheState) {
  ok("open_preview", {{"recordId", add_files_entry({write_file("a.md", "# a").string()})}});
  auto window = handle_.get_window("preview");
  ASSERT_TRUE(window);
  // The window is destroyed directly on the UI thread, not through close_preview, so the clearing
  // has to follow from the destruction itself.
  handle_.run_on_ui_and_wait([&] { (void)window->destroy(); });
  // An empty task gives the UI thread another turn, so work the destruction left queued there can
  // run before the state is checked.
  handle_.run_on_ui_and_wait([] {});
  EXPECT_EQ(ok("get_preview_state"), nullptr);
  EXPECT_TRUE(state_->preview_state.lock()->registered_paths.empty());
}

TEST_F(PreviewApp, AlwaysOnTopFollowsTheCallingWindow) {
  ok("open_preview", {{"recordId", add_entry("one", "text")}});
  // The payload names no window; the label passed as the last argument is the caller, and that is
  // the window changed.
  EXPECT_EQ(ok("set_preview_always_on_top", {{"enabled", false}}, "preview"), nullptr);
  EXPECT_EQ(handle_.get_window("preview")->is_always_on_top(), false);
  ok("set_preview_always_on_top", {{"enabled", true}}, "preview");
  EXPECT_EQ(handle_.get_window("preview")->is_always_on_top(), true);
}

TEST_F(PreviewApp, ReadPreviewTextOnlyForRegisteredMarkdownWithinTheLimit) {
  auto readme = write_file("README.MD", "\xEF\xBB\xBF\xEF\xBB\xBF# T\xFF");
  auto txt = write_file("notes.txt", "text");
  auto bare = write_file("Makefile", "all:");
  // The limit is inclusive: a file of exactly kMaxPreviewMarkdownBytes is returned whole, while
  // one byte more yields null.
  auto at_limit = write_file("big.markdown", std::string(kMaxPreviewMarkdownBytes, 'x'));
  auto over = write_file("over.md", std::string(kMaxPreviewMarkdownBytes + 1, 'x'));
  // This file exists and is Markdown, but it is not in the entry, so reading it gives null.
  auto stray = write_file("stray.md", "not shown");
  ok("open_preview", {{"recordId", add_files_entry({readme.string(), txt.string(), bare.string(), at_limit.string(),
                                                    over.string()})}});
  auto read = [&](const std::filesystem::path& p) { return ok("read_preview_text", {{"filePath", p.string()}}); };
  EXPECT_EQ(read(readme), "\xEF\xBB\xBF# T\xEF\xBF\xBD");  // one BOM removed, the bad byte replaced
  EXPECT_EQ(read(txt), nullptr);
  EXPECT_EQ(read(bare), nullptr);
  EXPECT_EQ(read(stray), nullptr);
  EXPECT_EQ(read(at_limit).get_ref<const std::string&>().size(), kMaxPreviewMarkdownBytes);
  EXPECT_EQ(read(over), nullptr);
  EXPECT_EQ(read(dir_.path() / "missing.md"), nullptr);
  // Another spelling of a listed path reads the listed file, not a different one under that spelling.
  write_file("readme.md", "a different file");
  EXPECT_EQ(read(dir_.path() / "readme.md"), "\xEF\xBB\xBF# T\xEF\xBF\xBD");
}

TEST_F(PreviewApp, OpenPreviewFileOnlyOpensRegisteredPaths) {
  auto doc = write_file("doc.txt", "x");
  ok("open_preview", {{"recordId", add_files_entry({doc.string()})}});
  // Called on the spot so that the lock is released before the commands run, as opening a file has
  // to add to this same log. The later lock can last to the end of the test because no command
  // follows it.
  auto opened_before = [] {
    std::lock_guard lock(sim::machine_log().mutex);
    return sim::machine_log().shell.size();
  }();
  // An unregistered path is answered with false, not with an error, and adds nothing to the shell
  // log.
  EXPECT_EQ(ok("open_preview_file", {{"filePath", (dir_.path() / "other.txt").string()}}), false);
  EXPECT_EQ(ok("open_preview_file", {{"filePath", (dir_.path() / "DOC.TXT").string()}}), true);
  std::lock_guard lock(sim::machine_log().mutex);
  ASSERT_EQ(sim::machine_log().shell.size(), opened_before + 1);
  // The request said DOC.TXT, but the shell receives the path as the entry lists it.
  EXPECT_EQ(sim::machine_log().shell.back()["file"], doc.string());
  EXPECT_EQ(sim::machine_log().shell.back()["verb"], "open");
}

TEST_F(PreviewApp, SaveJsonFileWritesWhereTheDialogPoints) {
  auto target = dir_.path() / "out.json";
  // A queued answer is used up by one dialog. The second save below finds the queue empty, which
  // counts as a cancel and returns null like a success.
  handle_.dialogs().queue_answer(target.string());
  EXPECT_EQ(ok("save_json_file", {{"content", "{\"a\":1}"}, {"suggestedName", "x.json"}}), nullptr);
  // The dialog belongs to the asking window, so it opens above it even when that one stays on top.
  auto asked = handle_.dialogs().last_asked();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->owner, handle_.get_window("main")->native_handle());
  EXPECT_NE(asked->owner, 0u);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"a\":1}");

  auto untouched = dir_.path() / "cancel.json";
  EXPECT_EQ(ok("save_json_file", {{"content", "{}"}, {"suggestedName", nullptr}}), nullptr);  // no answer: cancel
  EXPECT_FALSE(std::filesystem::exists(untouched));

  // The folder is not created for the save, so the write fails. Only the start of the message is
  // compared, as the rest depends on the system.
  handle_.dialogs().queue_answer((dir_.path() / "no-such-folder" / "x.json").string());
  auto failed = call("save_json_file", {{"content", "{}"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("保存文件失败: ")) << failed.error();

  handle_.dialogs().queue_answer("");  // an answer that is no local path: the dialog service's error
  auto no_path = call("save_json_file", {{"content", "{}"}});
  ASSERT_FALSE(no_path.has_value());
  EXPECT_EQ(no_path.error(), "the dialog's answer is not a local path");
}

TEST(CleanSuggestedJsonName, ProposesASafeFileName) {
  // What is kept is the part after the last slash or backslash, so the third row becomes
  // my:file?.json and then my_file_.json. Trailing dots and spaces go while leading spaces stay,
  // and if nothing is left the name is data.json. U+0085 takes two bytes but turns into a single
  // underscore. No extension is added to a name without one.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "data.json"},
      {"data.json", "data.json"},
      {"C:\\tmp\\out/my:file?.json", "my_file_.json"},
      {". . ..", "data.json"},
      {"  name.json. . ", "  name.json"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {"a\tb.json", "a_b.json"},
      {"x\xC2\x85y", "x_y"},
      {"\xE3\x80\x80", "data.json"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(clean_suggested_json_name(given), expected) << expected;
}

}  // namespace
}  // namespace vexlo
