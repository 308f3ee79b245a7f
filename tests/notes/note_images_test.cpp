/*
 * Covers the life of a note image: stored from base64, looked up by name, removed when no note
 * refers to it, imported from the old folder and inlined on Markdown export. The save and export
 * tests go through the bound commands, while upkeep, import and inlining are mostly called
 * directly on the database. What ties these together is the note media URL: the prefix followed by
 * a stored name. The same scan for that prefix matters to both clean-up and export, so the tests
 * pin down exactly which spellings count as a link.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "notes/markdown_export.hpp"
#include "notes/media_maintenance.hpp"
#include "notes/note_images.hpp"
#include "notes_fixture.hpp"
#include "util/base64.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;

// Has a PNG signature but no readable header. That is enough to be stored as image/png, because
// the type is taken from the leading bytes and there is no stated size to refuse.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

class NoteImages : public test::NotesApp {
 protected:
  // Returns the image's URL, or an empty string when the command failed, since ok() then yields
  // null.
  std::string store(const std::string& bytes) {
    auto url = ok("save_note_image", {{"input", {{"dataBase64", base64_encode(bytes)}}}});
    return url.is_string() ? url.get<std::string>() : "";
  }
  // Expects a URL that begins with the prefix; substr throws if the text is shorter than that.
  std::string name_of(const std::string& url) { return url.substr(kNoteMediaUrlPrefix.size()); }
  // Writes the row directly, past the checks of the save command, so that a test can choose the
  // age and use names the command would not produce. The type is image/png whatever the name says.
  void put(const std::string& name, std::int64_t created_at, const std::string& bytes = kPng) {
    ASSERT_TRUE(db().execute("INSERT INTO note_images(name, mime, bytes, created_at) VALUES (?1, 'image/png', ?2, ?3)",
                             name, SqlValue(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), created_at));
  }
  std::vector<std::string> stored_names() { return test::query_texts(db(), "SELECT name FROM note_images ORDER BY name"); }
};

TEST_F(NoteImages, StoredByLeadingBytesWithAFreshName) {
  struct Case {
    std::string bytes;
    std::string ext, mime;
  } cases[] = {
      {kPng, "png", "image/png"},
      {"\xff\xd8\xff\xe0 jpeg", "jpg", "image/jpeg"},
      {"GIF89a...", "gif", "image/gif"},
      {"GIF87a...", "gif", "image/gif"},
      {"RIFF\x01\x02\x03\x04WEBPVP8 ", "webp", "image/webp"},
      {"BManything", "bmp", "image/bmp"},
  };
  for (const auto& c : cases) {
    const std::string url = store(c.bytes);
    ASSERT_TRUE(url.starts_with(kNoteMediaUrlPrefix)) << url;
    const std::string name = name_of(url);
    // A generated name is a number without a leading zero, a dash, eight lower-case hex digits and
    // the extension found from the bytes.
    EXPECT_TRUE(std::regex_match(name, std::regex("[1-9][0-9]*-[0-9a-f]{8}\\." + c.ext))) << name;
    EXPECT_EQ(note_media_extension(name), c.ext);
    // Two layers to check: the outer one says whether the query worked, the inner one whether
    // there is such a row. The missing.png lookup below passes the first and is empty in the
    // second.
    auto image = load_note_image(db(), name);
    ASSERT_TRUE(image && *image);
    EXPECT_EQ((*image)->mime, c.mime);
    EXPECT_EQ(std::string((*image)->bytes.begin(), (*image)->bytes.end()), c.bytes);
  }
  // Surrounding white space is allowed.
  EXPECT_TRUE(ok("save_note_image", {{"input", {{"dataBase64", " \n" + base64_encode(kPng) + "\r\n"}}}}).is_string());
  auto missing = load_note_image(db(), "missing.png");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(NoteImages, RefusedInputs) {
  const std::string tiff = "II*\0abcd";
  // The length is given because the bytes include NULs, at which a plain literal would end.
  const std::string ico = std::string("\0\0\1\0\1\0", 6);
  // The decoding is strict. A data URL header is refused, and so is a space inside the text,
  // although white space around it is accepted. In QR== the two letters carry 12 bits, 010000
  // 010001; a byte takes eight of them and the remaining 0001 is not zero, so it is refused.
  struct Case {
    std::string base64, want;
  } cases[] = {
      {"data:image/png;base64," + base64_encode(kPng), "BusinessError: 图片数据无效，无法插入便签"},
      {base64_encode(kPng).insert(4, " "), "BusinessError: 图片数据无效，无法插入便签"},
      {"iVBORw0KGgo", "BusinessError: 图片数据无效，无法插入便签"},  // padding missing
      {"QR==", "BusinessError: 图片数据无效，无法插入便签"},         // leftover bits
      {"", "BusinessError: 不支持的图片格式（支持 PNG / JPG / GIF / WEBP / BMP）"},
      {base64_encode(tiff), "BusinessError: 不支持的图片格式（支持 PNG / JPG / GIF / WEBP / BMP）"},
      {base64_encode(ico), "BusinessError: 不支持的图片格式（支持 PNG / JPG / GIF / WEBP / BMP）"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error("save_note_image", {{"input", {{"dataBase64", c.base64}}}}), c.want) << c.base64;
  // A refusal comes before anything is written, so the table is still empty after the whole list.
  EXPECT_TRUE(stored_names().empty());
}

TEST_F(NoteImages, SizeLimitIsThirtyTwoMebibytes) {
  // Two signature bytes and the filler add up to exactly kMaxNoteImageBytes, which is still
  // accepted.
  std::string bytes = "BM" + std::string(kMaxNoteImageBytes - 2, 'x');
  EXPECT_FALSE(store(bytes).empty());
  bytes = "\x01" + bytes;  // one byte over, and no known signature: the size is reported first
  EXPECT_EQ(error("save_note_image", {{"input", {{"dataBase64", base64_encode(bytes)}}}}),
            "BusinessError: 图片超过 32MB 上限，无法插入便签");
}

// The page decodes what a note shows: a picture whose header states more pixels than a clipboard capture
// takes (a small file that unpacks into gigabytes) is refused before it is stored.
TEST_F(NoteImages, PicturesLargerThanACaptureTakesAreRefused) {
  // Most significant byte first, as PNG stores its numbers: 4097 becomes 00 00 10 01.
  auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  // The header chunk states length 13, made up of width, height and five more bytes. The checksums
  // are plain zeros and the data chunk is empty, so the file cannot be decoded; the size check has
  // just the header to go by.
  auto png = [&](std::uint32_t w, std::uint32_t h) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string("\x08\x06\0\0\0", 5) +
           be32(0) + be32(0) + "IDAT" + be32(0);
  };
  // GIF stores its screen size with the low byte first, the reverse of the PNG and JPEG builders
  // here.
  auto gif = [](std::uint16_t w, std::uint16_t h) {
    return std::string("GIF89a") + char(w & 0xFF) + char(w >> 8) + char(h & 0xFF) + char(h >> 8) + std::string(3, '\0');
  };
  // The first segment has length 4: its two length bytes and "xx". A reader has to skip it by that
  // length to reach the frame header FF C0, where the height comes before the width. The frame's
  // length of 17 covers itself, the precision byte, both sizes and the ten filler bytes.
  auto jpeg = [](std::uint16_t w, std::uint16_t h) {  // a frame header after an application segment
    return std::string("\xFF\xD8\xFF\xE0\x00\x04xx\xFF\xC0\x00\x11\x08", 13) + char(h >> 8) + char(h & 0xFF) +
           char(w >> 8) + char(w & 0xFF) + std::string(10, '\x01');
  };
  // The limit counts pixels, not sides: 4096×4096 is exactly 16777216 and passes, while 4097×4096
  // is 16781312 and is refused. 65535×65535 is 4294836225, more than a signed 32-bit product can
  // hold.
  struct Case {
    const char* name;
    std::string bytes;
    std::string refused;  // empty: stored
  } cases[] = {
      {"a JPEG of 4000×3000", jpeg(4000, 3000), ""},
      {"a JPEG of 65000×65000", jpeg(65000, 65000),
       "BusinessError: 图片尺寸 65000×65000 超过上限（最多 16777216 像素），无法插入便签"},
      {"a PNG of 4096×4096", png(4096, 4096), ""},
      {"a PNG of 4097×4096", png(4097, 4096), "BusinessError: 图片尺寸 4097×4096 超过上限（最多 16777216 像素），无法插入便签"},
      {"a PNG of 900 megapixels", png(30000, 30000),
       "BusinessError: 图片尺寸 30000×30000 超过上限（最多 16777216 像素），无法插入便签"},
      {"a GIF screen of 65535×65535", gif(65535, 65535),
       "BusinessError: 图片尺寸 65535×65535 超过上限（最多 16777216 像素），无法插入便签"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Accepted pictures from earlier cases stay in the table, so a refusal is checked against the
    // count just before it.
    const auto before = stored_names().size();
    if (c.refused.empty()) {
      EXPECT_FALSE(store(c.bytes).empty());
    } else {
      EXPECT_EQ(error("save_note_image", {{"input", {{"dataBase64", base64_encode(c.bytes)}}}}), c.refused);
      EXPECT_EQ(stored_names().size(), before);
    }
  }
}

TEST_F(NoteImages, OneImageIsStoredAtATime) {
  {
    // Held until the end of this block. Meanwhile a save fails at once with a message to retry,
    // rather than waiting for the slot.
    auto other = try_take_note_image_slot();  // another image being stored
    ASSERT_TRUE(other.owns_lock());
    EXPECT_EQ(error("save_note_image", {{"input", {{"dataBase64", base64_encode(kPng)}}}}),
              "BusinessError: 正在保存另一张便签图片，请稍后重试");
    EXPECT_TRUE(stored_names().empty());
  }
  EXPECT_FALSE(store(kPng).empty()) << "the slot is free again once the other is done";
  EXPECT_TRUE(try_take_note_image_slot().owns_lock()) << "a finished save gives the slot back";
}

TEST_F(NoteImages, TakenNamesAreRetriedTwice) {
  put("a.png", 1);
  put("b.png", 1);
  const std::string data = base64_encode(kPng);
  std::vector<std::string> names{"a.png", "b.png", "c.png"};
  std::size_t next = 0;
  // Hands out the listed names in order and counts its calls in next. It refers to the names
  // vector itself, so assigning a new list below changes what it returns.
  auto namer = [&](std::string_view) { return names[next++ % names.size()]; };
  // a.png and b.png are taken, so the third try succeeds with c.png.
  EXPECT_EQ(store_note_image(state_->db, data, namer), std::string(kNoteMediaUrlPrefix) + "c.png");
  next = 0;
  names = {"a.png", "b.png", "a.png"};
  // All three tries hit a taken name and the store gives up. The count of 3 checked below shows
  // that no fourth name was asked for.
  EXPECT_EQ(store_note_image(state_->db, data, namer), std::unexpected(std::string("BusinessError: 便签图片保存冲突，请重试")));
  EXPECT_EQ(next, 3u);
}

TEST(NoteMediaNames, ExtensionRuleAndScan) {
  // The extension comes back in lower case however the name spells it.
  EXPECT_EQ(note_media_extension("1-00000000.JPEG"), "jpeg");
  for (const char* bad : {"", ".png", "a b.png", "a.tiff", "noext", "a/b.png", "ü.png"})
    EXPECT_EQ(note_media_extension(bad), std::nullopt) << bad;
  // The whole name may have up to 128 characters: 124 plus ".png" just fits, 125 plus ".png" is
  // 129 and is refused.
  EXPECT_EQ(note_media_extension(std::string(124, 'a') + ".png"), "png");
  EXPECT_EQ(note_media_extension(std::string(125, 'a') + ".png"), std::nullopt);

  const std::string p(kNoteMediaUrlPrefix);
  // A name runs from the prefix to the first character a name cannot contain, here ")" and "?".
  // The https and upper-case spellings are not links, and the run of 129 characters is too long to
  // be a name.
  auto names = collect_referenced_note_media({
      "![](" + p + "a.png)" + p + "b.gif?x=1" + p + p + "c.jpg",
      "https://note-media.localhost/d.png HTTP://NOTE-MEDIA.LOCALHOST/e.png",
      p + std::string(129, 'f'),
  });
  // A prefix right after a prefix yields the run "http" that starts the second one.
  EXPECT_EQ(names, (std::set<std::string>{"a.png", "b.gif", "c.jpg", "http"}));
}

TEST_F(NoteImages, UpkeepRemovesOnlyUnreferencedImagesPastTheirGrace) {
  const std::int64_t now = now_unix_ms();
  const std::string p(kNoteMediaUrlPrefix);
  // Time 0 puts an image far past its grace, so from here on the name and the links decide about
  // it.
  put("linked.png", 0);
  put("in-title.png", 0);
  put("https-only.png", 0);
  // An image exactly as old as the grace period is kept; old.png, one millisecond older, is not.
  put("edge.png", now - kNoteImageGraceMs);
  put("old.png", now - kNoteImageGraceMs - 1);
  put("future.png", now + 5'000);
  // This name and unknown.tiff break the rule for image names, so upkeep leaves them alone
  // although they are old and unreferenced.
  put("with space.png", 0);
  put("unknown.tiff", 0);
  ASSERT_TRUE(db().execute("INSERT INTO notes (title, content, created_at, updated_at) VALUES (?1, ?2, 1, 1)",
                           p + "in-title.png", "![](" + p + "linked.png) https://note-media.localhost/https-only.png"));
  auto removed = remove_orphan_note_images(state_->db, now);
  ASSERT_TRUE(removed) << removed.error();
  // The three are old.png, in-title.png, because a link in a title does not count, and
  // https-only.png, because the https spelling is no link.
  EXPECT_EQ(*removed, 3);
  EXPECT_EQ(stored_names(),
            (std::vector<std::string>{"edge.png", "future.png", "linked.png", "unknown.tiff", "with space.png"}));
  EXPECT_EQ(remove_orphan_note_images(state_->db, now), 0);
}

TEST_F(NoteImages, UpkeepDeletesMoreOrphansThanOneStatementTakes) {
  for (int i = 0; i < 1200; ++i) put(std::to_string(i) + ".png", 0);
  // One call has to work through its batches until no orphan is left and return their total, not
  // the size of the last batch.
  EXPECT_EQ(remove_orphan_note_images(state_->db, now_unix_ms()), 1200);
  EXPECT_TRUE(stored_names().empty());
}

TEST_F(NoteImages, NothingIsTidiedOnceQuitting) {
  put("old.png", 0);
  std::filesystem::create_directories(dir_.path() / "notes-media");
  std::ofstream(dir_.path() / "notes-media" / "new.png", std::ios::binary) << kPng;
  // Set before the run, so both halves of the upkeep must hold back: the orphan row stays and the
  // file is not imported.
  state_->quitting.store(true);
  run_note_media_maintenance(handle_);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"old.png"}));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "notes-media" / "new.png"));
}

TEST_F(NoteImages, LegacyFolderIsImported) {
  EXPECT_EQ(import_legacy_note_media(state_->db, dir_.path()), 0u);  // no folder
  const auto folder = dir_.path() / "notes-media";
  std::filesystem::create_directories(folder);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  };
  write("new.png", kPng);
  write("known.png", "file bytes");
  write("big.png", std::string(kMaxNoteImageBytes + 1, 'x'));
  write("pic.tiff", "II*");
  write(".hidden.png", kPng);
  // The row exists before the import and its bytes differ from the file's, which shows below which
  // of the two is kept.
  put("known.png", 7, "row bytes");

  // Two files are dealt with: new.png gets a row, and known.png already has one, so its row stays
  // as it is and the file is removed. The file over the size limit, the unknown type and the name
  // starting with a dot remain in the folder.
  EXPECT_EQ(import_legacy_note_media(state_->db, dir_.path()), 2u);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"known.png", "new.png"}));
  auto known = load_note_image(db(), "known.png");
  ASSERT_TRUE(known && *known);
  EXPECT_EQ(std::string((*known)->bytes.begin(), (*known)->bytes.end()), "row bytes");
  std::set<std::string> left;
  for (auto& entry : std::filesystem::directory_iterator(folder)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"big.png", "pic.tiff", ".hidden.png"}));

  // The folder is removed only when it ends up empty, so the leftovers have to go before the last
  // import.
  for (const auto& name : left) std::filesystem::remove(folder / name);
  write("last.gif", "GIF89a");
  EXPECT_EQ(import_legacy_note_media(state_->db, dir_.path()), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(NoteImages, UpkeepLogsWhatItDid) {
  const auto logs = dir_.path() / "logs";
  std::filesystem::create_directories(logs);
  // Cleared before the new directory is set and again at the end, so that later tests do not log
  // into a folder that is deleted with this fixture.
  reset_log_dir_for_tests();
  set_log_dir(logs);
  // Reads the day's log afresh on each call; a file that does not exist yet reads as empty text.
  auto log_text = [&] {
    std::ifstream in(logs / ("app-" + today_date_string() + ".log"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  note_media_upkeep(state_->db, dir_.path());  // nothing to do: nothing logged
  EXPECT_EQ(log_text().find("[note-media]"), std::string::npos);

  put("old.png", 0);
  std::filesystem::create_directories(dir_.path() / "notes-media");
  std::ofstream(dir_.path() / "notes-media" / "new.png", std::ios::binary) << kPng;
  // One pass does both jobs. The cleaned image is old.png with its time of 0; the freshly imported
  // new.png is unreferenced as well but is not counted among the cleaned.
  note_media_upkeep(state_->db, dir_.path());
  EXPECT_NE(log_text().find("[INFO] [note-media] 旧目录便签图片已导入数据库 1 个"), std::string::npos);
  EXPECT_NE(log_text().find("[INFO] [note-media] 已清理未引用的便签图片 1 个"), std::string::npos);

  // Possible because the import above emptied and removed the folder, which leaves the name free
  // for a file. Reading it as a folder then fails, and upkeep logs a warning.
  std::ofstream(dir_.path() / "notes-media") << "a file where the folder should be";
  note_media_upkeep(state_->db, dir_.path());
  EXPECT_NE(log_text().find("[WARN] [note-media] 旧目录便签图片导入失败: 读取旧便签图片目录失败: "), std::string::npos);
  reset_log_dir_for_tests();
}

TEST(MarkdownExport, SuggestedFileNames) {
  // Forbidden and control characters become underscores, and spaces and dots at the end are cut.
  // Names reserved on Windows get a leading underscore in any case: con and nul as whole names, so
  // Console stays, but com and lpt as the first three letters, so "Compare notes" is changed too.
  struct Case {
    std::string title, want;
  } cases[] = {
      {"", "便签.md"},
      {" . . ", "便签.md"},
      {"a/b:c?", "a_b_c_.md"},
      {"end...", "end.md"},
      {"tab\there\x7f", "tab_here_.md"},
      {"c1\xc2\x85x", "c1_x.md"},
      {"con", "_con.md"},
      {"Nul", "_Nul.md"},
      {"Compare notes", "_Compare notes.md"},
      {"lpt", "_lpt.md"},
      {"Console", "Console.md"},
      {"CO", "CO.md"},
      {"  spaced  ", "spaced.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_export_file_name(c.title), c.want) << c.title;
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "字";
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "字";
  // The cut counts characters, not bytes: 80 of these take 240 bytes, and the extension comes on
  // top.
  EXPECT_EQ(markdown_export_file_name(hundred), eighty + ".md");
}

TEST_F(NoteImages, ExportWritesTheNoteWithItsImagesInlined) {
  const std::string p(kNoteMediaUrlPrefix);
  const std::string url = store(kPng);
  put("bad name.tiff", 0);
  // Two links to a stored image are mixed with text that must survive unchanged: a name without a
  // row, a bare prefix, an unsupported extension, and the https and upper-case spellings.
  const std::string content = "# T\r\n![a](" + url + ") and ![b](" + url + " \"t\")\n" + p + "missing.png " + p +
                              " " + p + "x.tiff https://note-media.localhost/" + name_of(url) + " " +
                              "HTTP://note-media.localhost/" + name_of(url);
  const std::int64_t id = ok("save_note", {{"input", {{"title", "a/b"}, {"content", content}}}})["id"];
  const std::string data_url = "data:image/png;base64," + base64_encode(kPng);

  EXPECT_EQ(inline_note_media_links(state_->db, content),
            "# T\r\n![a](" + data_url + ") and ![b](" + data_url + " \"t\")\n" + p + "missing.png " + p + " " + p +
                "x.tiff https://note-media.localhost/" + name_of(url) + " HTTP://note-media.localhost/" + name_of(url));

  // Cancelled: null, nothing written.
  EXPECT_TRUE(ok("export_note_as_markdown", {{"id", id}}).is_null());

  const auto target = dir_.path() / "out.md";
  // Longer than nothing on purpose: the export has to truncate an existing file, or the end of
  // this text would remain after the note.
  std::ofstream(target) << "old longer content that must go away entirely";
  handle_.dialogs().queue_answer(target.string());
  EXPECT_EQ(ok("export_note_as_markdown", {{"id", id}}), target.string());
  std::ifstream in(target, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, inline_note_media_links(state_->db, content));

  handle_.dialogs().queue_answer((dir_.path() / "no-such-folder" / "x.md").string());
  EXPECT_TRUE(error("export_note_as_markdown", {{"id", id}}).starts_with("写入文件失败: "));
  // Answers that are no full local path: the dialog service's error, and nothing is written.
  for (const std::string answer : {"", "relative.md", "sub/relative.md"}) {
    handle_.dialogs().queue_answer(answer);
    EXPECT_EQ(error("export_note_as_markdown", {{"id", id}}), "the dialog's answer is not a local path") << answer;
    // A relative answer would be resolved against the working directory, so that is where a stray
    // file would show up.
    if (!answer.empty()) {
      EXPECT_FALSE(std::filesystem::exists(answer)) << answer;
    }
  }
  // Zero is refused as an invalid id, while id + 1 is valid in form but has no note, hence the two
  // messages.
  EXPECT_EQ(error("export_note_as_markdown", {{"id", 0}}), "条目 id 无效");
  EXPECT_EQ(error("export_note_as_markdown", {{"id", id + 1}}), "BusinessError: 便签不存在或已被删除");
}

// One large image named many times by a small note: it is loaded and encoded once, every link to it is
// that one buffer again, and the file is written piece by piece, never held whole.
TEST_F(NoteImages, ExportEncodesEachImageOnceAndStreamsTheFile) {
  // 1048578 bytes, which become 1398104 base64 characters, so forty links make a file of about 56
  // MB.
  const std::string big = "BM" + std::string(1 << 20, 'x');
  const std::string url = store(big);
  const std::string other = store(kPng);
  const std::string data_url = "data:image/bmp;base64," + base64_encode(big);
  for (int references : {1, 2, 40}) {
    SCOPED_TRACE(references);
    std::string content = "![s](" + other + ")";
    std::string expected = "![s](data:image/png;base64," + base64_encode(kPng) + ")";
    for (int i = 0; i < references; ++i) {
      content += "\n![" + std::to_string(i) + "](" + url + ")";
      expected += "\n![" + std::to_string(i) + "](" + data_url + ")";
    }
    std::string joined;
    std::set<const char*> image_buffers;
    std::size_t largest = 0;
    EXPECT_TRUE(write_inlined_markdown(state_->db, content, [&](std::string_view piece) {
      // Collects the addresses of the pieces that equal the image's data URL. One address for all
      // references means that the same buffer was passed each time.
      if (piece == data_url) image_buffers.insert(piece.data());
      largest = std::max(largest, piece.size());
      joined.append(piece);
      return true;
    }));
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(image_buffers.size(), 1u) << "encoded once";
    // Equality also shows that an image is passed as a piece of its own, not joined to the text
    // around it.
    EXPECT_EQ(largest, data_url.size()) << "no piece holds more than one image";

    const std::int64_t id = ok("save_note", {{"input", {{"title", "big"}, {"content", content}}}})["id"];
    const auto target = dir_.path() / "big.md";
    handle_.dialogs().queue_answer(target.string());
    EXPECT_EQ(ok("export_note_as_markdown", {{"id", id}}), target.string());
    std::ifstream in(target, std::ios::binary);
    // Compared as a plain condition, so that a mismatch does not print both texts in full.
    EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == expected);
  }
  // A writer that gives up ends the walk.
  int pieces = 0;
  // The writer accepts the first piece and refuses the second. The walk must return false and not
  // offer a third, although another link follows.
  EXPECT_FALSE(write_inlined_markdown(state_->db, "a " + url + " b " + url, [&](std::string_view) { return ++pieces < 2; }));
  EXPECT_EQ(pieces, 2);
}

}  // namespace
}  // namespace vexlo
