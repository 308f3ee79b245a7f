/*
 * Checks which files a clipboard history entry lets the app read or show in Explorer. Each test
 * stores entries in the test database, runs the thumbnail or reveal command by name, and looks at
 * the JSON answer, the captured stderr and the shell launches recorded by the simulated machine. A
 * files entry grants the paths it lists, an image entry grants its own copy in the preview-cache
 * folder, and a text entry grants nothing. The simulated machine is reset before each test, so the
 * launch counts start from zero.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/dispatch.hpp"
#include "clipboard/files_content.hpp"
#include "clipboard/reveal_commands.hpp"
#include "clipboard_fixture.hpp"
#include "platform/sim/machine.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

class Reveal : public test::ClipboardApp {
 protected:
  // The base setup runs first because the files folder is created under its dir_. Resetting the
  // machine empties the launch record that shell() reads.
  void SetUp() override {
    test::ClipboardApp::SetUp();
    sim::reset_machine();
    files_ = dir_.path() / "files";
    fs::create_directories(files_);
  }
  // Creates missing parent folders and replaces an existing file. The default content is a single
  // byte, enough where only existence matters.
  std::string make_file(const fs::path& path, const std::vector<std::uint8_t>& bytes = {'x'}) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path.string();
  }
  // The clock moves forward before each insert, so no two entries share a timestamp and later ones
  // are newer.
  std::int64_t add(const std::string& content, const std::string& type) {
    return test::insert_history(db(), content, type, ++clock_, 0, 0, std::nullopt);
  }
  // The answer and the stderr written while the command ran.
  std::pair<Json, std::string> call(std::string_view name, const Json& payload) {
    ::testing::internal::CaptureStderr();
    // The name must belong to a registered command, since the lookup result is dereferenced
    // unchecked.
    auto result = run_command(*find_command(name), payload, CommandContext{app(), "main"});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    // A failed command is reported above and then answers the string "failed", which equals
    // neither true, false nor null, so the caller's own comparisons fail too.
    return {result ? Json::parse(result->dump()) : Json("failed"), err};
  }
  Json shell() { return sim::machine_state()["shell"]; }
  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
  }
  fs::path files_;
  std::int64_t clock_ = 1'700'000'000'000;
};

TEST_F(Reveal, ThumbnailOnlyForPathsOfTheEntry) {
  std::string png = make_file(files_ / "pic.png", test::png_bytes(8, 8));
  // Replaces the last 7 characters, "pic.png", so only the case of the file name differs.
  std::string upper = png.substr(0, png.size() - 7) + "PIC.PNG";
  std::int64_t files_id = add(format_files_content({png}, false), "files");
  std::int64_t other_id = add(format_files_content({(files_ / "other.txt").string()}, false), "files");
  std::int64_t text_id = add("hello", "text");
  const std::string refused = "[thumbnail] readImageThumbnail 拒绝非条目路径";

  auto [thumb, log1] = call("read_image_thumbnail", {{"recordId", files_id}, {"filePath", png}});
  ASSERT_TRUE(thumb.is_string());
  EXPECT_EQ(thumb.get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  // Another spelling reads the listed file, even where a different file exists under that spelling.
  EXPECT_EQ(call("read_image_thumbnail", {{"recordId", files_id}, {"filePath", upper}}).first, thumb);
  // This picture has other dimensions than the listed 8 by 8 one, so an answer still equal to
  // thumb proves the listed file was read. The step needs a file system that tells case apart;
  // otherwise it would overwrite pic.png.
  make_file(upper, test::png_bytes(3, 5));
  EXPECT_EQ(call("read_image_thumbnail", {{"recordId", files_id}, {"filePath", upper}}).first, thumb);

  // All four answer null, but only a files entry asked for a path it does not list logs a refusal.
  // An empty path, a text entry and an unknown id stay quiet.
  struct Case {
    std::int64_t id;
    std::string path;
    bool logged;
  } cases[] = {{files_id, "", false}, {other_id, png, true}, {text_id, png, false}, {999, png, false}};
  for (const auto& c : cases) {
    auto [answer, log] = call("read_image_thumbnail", {{"recordId", c.id}, {"filePath", c.path}});
    EXPECT_TRUE(answer.is_null()) << c.id << " " << c.path;
    EXPECT_EQ(count(log, refused), c.logged ? 1u : 0u) << c.id;
    // The refusal line must not contain the requested path.
    EXPECT_EQ(log.find(png), std::string::npos);
  }
}

TEST_F(Reveal, FilesEntryRevealsTheFirstListedExistingPath) {
  std::string gone = (files_ / "gone.txt").string();
  std::string here = make_file(files_ / "dir with space" / "here.txt");
  std::string foreign = make_file(files_ / "foreign.txt");
  std::int64_t id = add(format_files_content({gone, here}, false), "files");

  // The paths are tried in order: foreign is refused and logged, the empty one and gone are passed
  // over, and here is launched.
  auto [answer, log] = call("reveal_in_explorer", {{"recordId", id}, {"paths", {foreign, "", gone, here}}});
  EXPECT_EQ(answer, true);
  EXPECT_EQ(count(log, "[reveal] 拒绝定位非条目路径: " + foreign), 1u);
  ASSERT_EQ(shell().size(), 1u);
  EXPECT_EQ(shell()[0]["file"], "explorer");
  // One argument /select,"<path>", quoted as a whole because the path holds a space.
  std::string inner = "/select,\\\"" + here + "\\\"";
  // The inner quotes are escaped with backslashes and the whole argument is quoted again, giving
  // "/select,\"<path>\"".
  EXPECT_EQ(shell()[0]["params"], "\"" + inner + "\"");

  // A listed file that no longer exists is skipped silently; nothing left means false.
  for (const Json& paths : {Json{gone}, Json::array()}) {
    auto [missing, missing_log] = call("reveal_in_explorer", {{"recordId", id}, {"paths", paths}});
    EXPECT_EQ(missing, false);
    EXPECT_EQ(missing_log.find("[reveal]"), std::string::npos);
  }
  EXPECT_EQ(call("reveal_in_explorer", {{"recordId", 0}, {"paths", {here}}}).first, false);
  EXPECT_EQ(call("reveal_in_explorer", {{"recordId", 4242}, {"paths", {here}}}).first, false);
  // None of the calls answered with false may have started Explorer, so the one earlier launch is
  // still the only one.
  EXPECT_EQ(shell().size(), 1u);

  // Another spelling reveals the listed file, as the thumbnail reads it: also where a different file
  // exists under the requested spelling, and where none does.
  std::string upper = here.substr(0, here.size() - 8) + "HERE.TXT";
  // The round without a file under the other spelling has to come first, because make_file leaves
  // that file in place.
  for (bool other_file : {false, true}) {
    if (other_file) make_file(upper);
    EXPECT_EQ(call("reveal_in_explorer", {{"recordId", id}, {"paths", {upper}}}).first, true);
    EXPECT_EQ(shell().back()["params"], "\"" + inner + "\"");
  }
}

// An image entry stores a data URL and no path, so the permitted file is recognised by its folder
// and by the entry id in its name.
TEST_F(Reveal, ImageEntryRevealsOnlyItsPreviewCopy) {
  std::int64_t id = add("data:image/png;base64,AAAA", "image");
  fs::path cache = dir_.path() / "preview-cache";
  std::string name = "剪贴板图片-" + std::to_string(id) + ".png";
  std::string copy = make_file(cache / name);
  std::string elsewhere = make_file(files_ / name);
  std::string other_id = make_file(cache / ("剪贴板图片-" + std::to_string(id + 1) + ".png"));
  std::string bare = make_file(cache / ("剪贴板图片-" + std::to_string(id) + "."));
  // A copy outside the folder reached through "..", with the right name.
  std::string escaped = (cache / ".." / "files" / name).string();
  // All four files exist on disk, so each refusal comes from the folder or name check. The bare
  // one has the right id but nothing after the dot. Unlike a files entry, these refusals log
  // nothing.
  for (const std::string& path : {elsewhere, other_id, bare, escaped}) {
    auto [answer, log] = call("reveal_in_explorer", {{"recordId", id}, {"paths", {path}}});
    EXPECT_EQ(answer, false) << path;
    EXPECT_EQ(log.find("[reveal]"), std::string::npos);
  }
  EXPECT_TRUE(shell().empty());

  // Doubled separators count as one; Explorer gets the path as sent.
  std::string doubled = (dir_.path() / "").string() + "/preview-cache//" + name;
  EXPECT_EQ(call("reveal_in_explorer", {{"recordId", id}, {"paths", {doubled}}}).first, true);
  ASSERT_EQ(shell().size(), 1u);
  EXPECT_NE(shell()[0]["params"].get<std::string>().find(doubled), std::string::npos);
  // The copy exists and is valid for the image entry, yet a text entry cannot reveal it.
  EXPECT_EQ(call("reveal_in_explorer", {{"recordId", add("text", "text")}, {"paths", {copy}}}).first, false);
}

}  // namespace
}  // namespace vexlo
