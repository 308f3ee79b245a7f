/*
 * Checks how previewed files and stored note images are answered as HTTP-like responses, from the
 * parsing of a Range header up to status, headers and body. The small helpers for extensions,
 * escapes and file lists are tested alone first. The serving tests then pass a request together
 * with a lookup, which decides what may be served, so no running application is needed. The last
 * test sends a request through the worker queue and waits for its answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>

#include "media/media_kinds.hpp"
#include "media/media_requests.hpp"
#include "media/preview_state.hpp"
#include "storage/storage_fixture.hpp"
#include "util/path_text.hpp"
#include "util/text_case.hpp"

namespace vexlo {
namespace {

// Compares names exactly, case included, and returns the first match. An absent header gives
// nullopt, which equals no text, so a missing header fails a comparison.
std::optional<std::string> header(const fw::SchemeResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return std::nullopt;
}

TEST(ParseRangeHeader, ServesSingleRangesWithinLimits) {
  struct Case {
    const char* range;
    std::uint64_t start, length;
  };
  // Both ends of a range are inclusive, so 0-0 is one byte and 10-19 is ten. A suffix longer than
  // the resource starts at 0, an end beyond it is cut to the last byte, and a plus sign before a
  // number is accepted.
  const Case cases[] = {
      {"bytes=-100", 900, 100},   {"bytes=-2000", 0, 1000},       {"bytes=0-0", 0, 1},
      {"bytes=500-", 500, 500},   {"bytes=0-99999999999", 0, 1000}, {"bytes=+10-+19", 10, 10},
  };
  for (const auto& c : cases) {
    ServedRange r = parse_range_header(1000, std::string_view(c.range), false, kMaxClipPreviewBody);
    EXPECT_EQ(r.error_status, 0) << c.range;
    EXPECT_TRUE(r.partial) << c.range;
    EXPECT_EQ(r.start, c.start) << c.range;
    EXPECT_EQ(r.length, c.length) << c.range;
  }
  // Open-ended and suffix ranges of a large resource are capped at 4 MiB.
  ServedRange open = parse_range_header(20'971'520, std::string_view("bytes=0-"), false, kMaxClipPreviewBody);
  EXPECT_EQ(open.length, kMaxRangeBytes);
  ServedRange suffix = parse_range_header(20'971'520, std::string_view("bytes=-9999999"), false, kMaxClipPreviewBody);
  // A capped suffix keeps its end and moves its start: 20,971,520 - 4,194,304 = 16,777,216, so the
  // last byte is still included.
  EXPECT_EQ(suffix.start, 20'971'520 - kMaxRangeBytes);
  EXPECT_EQ(suffix.length, kMaxRangeBytes);
}

TEST(ParseRangeHeader, RefusesMalformedMultipleAndUnsatisfiableRanges) {
  // Some of these parse but cannot be met: 1000- starts just behind the last byte, 999, and -0
  // asks for nothing. The two long numbers do not fit in 64 bits and must be refused, not wrapped
  // into a valid start. Unlike an end that is too large, such a start is not cut down.
  for (const char* range : {"bytes=500-400", "bytes=1000-", "bytes=-0", "bytes=-", "bytes=0-1,5-6", "bytes= 0-1",
                            "BYTES=0-1", "bytes=100000000000000000000-", "bytes=99999999999999999999999-",
                            "bytes=5", "bytes", "bytes=a-b", "bytes=+-1"}) {
    EXPECT_EQ(parse_range_header(1000, std::string_view(range), false, kMaxClipPreviewBody).error_status, 416)
        << range;
  }
  // An empty resource has no byte 0, so even an open range from the start cannot be met.
  EXPECT_EQ(parse_range_header(0, std::string_view("bytes=0-"), false, kMaxClipPreviewBody).error_status, 416);
  // Whole bodies: over the limit without a range is 413; HEAD is always the whole resource.
  EXPECT_EQ(parse_range_header(kMaxClipPreviewBody + 1, std::nullopt, false, kMaxClipPreviewBody).error_status, 413);
  // The size is over the body limit and a range is given, yet HEAD takes neither into account, as
  // it sends no body.
  ServedRange head = parse_range_header(20'971'520, std::string_view("bytes=0-1"), true, kMaxClipPreviewBody);
  EXPECT_EQ(head.error_status, 0);
  EXPECT_FALSE(head.partial);
  EXPECT_EQ(head.length, 20'971'520u);
}

TEST(MediaTable, KindsAndServedTypes) {
  struct Case {
    const char* path;
    const char* kind;
    const char* served;
  };
  // Kind and served type are separate answers: notes.md is known as markdown but served as plain
  // bytes. Only the last extension counts, as in archive.tar.gz, and neither a leading dot nor a
  // dot in a folder name starts one.
  const Case cases[] = {
      {"C:\\Pics\\photo.PNG", "image", "image/png"},   {"/tmp/clip.MP4", "video", "video/mp4"},
      {"notes.md", "markdown", "application/octet-stream"}, {"archive.tar.gz", "other", "application/octet-stream"},
      {"song.m4a", "audio", "audio/mp4"},              {"icon.ico", "image", "image/x-icon"},
      {"x.svg", "image", "image/svg+xml"},             {"movie.ts", "video", "video/mp2t"},
      {".bashrc", "other", "application/octet-stream"}, {"README", "other", "application/octet-stream"},
      {"dir.d/README", "other", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    auto extension = path_extension(c.path);
    std::string ext = extension.value_or("");
    // Without an extension the kind is other and the lookup is not asked.
    EXPECT_EQ(extension ? media_kind_for_extension(ext) : "other", c.kind) << c.path;
    EXPECT_EQ(served_mime_for_extension(ext), c.served) << c.path;
  }
  EXPECT_EQ(path_extension("name."), "");
}

TEST(NextPreviewFile, SkipsNonTextsAndNamesRoots) {
  test::TempDir dir;
  auto video = dir.path() / path_from_utf8("剪贴板-b.MP4");
  // The temporary stream is closed at the end of the statement, so the five bytes are on disk
  // before the size is read.
  std::ofstream(video) << "12345";
  auto list = nlohmann::json::array({7, "", path_to_utf8(video), "C:\\", path_to_utf8(dir.path() / "missing.txt")});
  // Each call moves this cursor past the entry it returns, so the calls below depend on their
  // order.
  auto cursor = list.cbegin();
  auto first = next_preview_file(cursor, list.cend());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (PreviewFile{"剪贴板-b.MP4", path_to_utf8(video), 5, "video"}));
  auto root = next_preview_file(cursor, list.cend());
  ASSERT_TRUE(root);
  // A drive root has no file name to show, so the whole path stands in for it.
  EXPECT_EQ(root->name, "C:\\");
  EXPECT_EQ(root->kind, "other");
  auto missing = next_preview_file(cursor, list.cend());
  ASSERT_TRUE(missing);
  // A path that does not exist is still listed, with size 0, instead of ending the list.
  EXPECT_EQ(missing->size, 0u);
  EXPECT_FALSE(next_preview_file(cursor, list.cend()));
}

TEST(PercentDecodePath, DecodesOnlyValidEscapes) {
  // Hex digits work in either case, and a plus stays a plus, unlike in form data.
  EXPECT_EQ(percent_decode_path("%2Ftmp%2fa%20b+c"), "/tmp/a b+c");
  EXPECT_EQ(percent_decode_path("100%"), "100%");
  EXPECT_EQ(percent_decode_path("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode_path("%E4%B8%AD"), "中");
  // The byte FF cannot occur in UTF-8 and becomes the replacement character, EF BF BD. The literal
  // is split because the b would otherwise be read as another hex digit.
  EXPECT_EQ(percent_decode_path("a%FFb"), "a\xEF\xBF\xBD" "b");
}

// A registered 1,000-byte file and the requests a media element makes for it.
class ClipPreviewServing : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "Clip.Mp3";
    std::string bytes;
    // The alphabet repeats every 26 bytes, so a slice taken from a wrong offset shows: byte 500 is
    // g, byte 900 is q.
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    std::ofstream(file_, std::ios::binary) << bytes;
    content_ = bytes;
    register_path(file_);
  }

  fw::SchemeResponse get(const std::string& path, std::map<std::string, std::string> headers = {},
                         std::string method = "GET") {
    fw::SchemeRequest request{std::move(method), path, std::move(headers), "preview"};
    // The lookup returns the path as it was registered, or nothing for a path not on the list.
    return serve_clip_preview(request, [this](const std::string& p) { return registered_original_path(state_, p); });
  }
  void register_path(const std::filesystem::path& path) {
    // The key is the lower-case path and the value the original spelling, so a request in other
    // letter case still finds the registered file.
    state_.registered_paths.emplace(unicode_lower(path_to_utf8(path)), path_to_utf8(path));
  }
  // Escapes only the slash and passes other bytes on as they are. The path must therefore hold no
  // percent sign or question mark, which would be read as an escape or as the start of a query.
  std::string url_of(const std::filesystem::path& path) {
    std::string out = "/file/";
    for (unsigned char c : path_to_utf8(path)) {
      if (c == '/') out += "%2F";
      else out.push_back(static_cast<char>(c));
    }
    return out;
  }

  test::TempDir dir_;
  std::filesystem::path file_;
  std::string content_;
  PreviewState state_;
};

TEST_F(ClipPreviewServing, AnswersRangesWithHeadersAndBytes) {
  auto whole = get(url_of(file_) + "?t=1");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content_);
  // Compares the whole list, so the order of the headers counts and an additional one fails the
  // test.
  EXPECT_EQ(whole.headers, (std::vector<std::pair<std::string, std::string>>{
                               {"Content-Type", "audio/mpeg"},
                               {"Accept-Ranges", "bytes"},
                               {"Content-Length", "1000"}}));

  auto tail = get(url_of(file_), {{"range", "bytes=-100"}});
  EXPECT_EQ(tail.status, 206);
  // The end is inclusive: the last 100 of 1,000 bytes are 900 to 999.
  EXPECT_EQ(header(tail, "Content-Range"), "bytes 900-999/1000");
  EXPECT_EQ(tail.body, content_.substr(900));

  auto middle = get(url_of(file_), {{"range", "bytes=500-509"}});
  EXPECT_EQ(middle.status, 206);
  EXPECT_EQ(middle.body, content_.substr(500, 10));
  EXPECT_EQ(header(middle, "Content-Length"), "10");

  auto bad = get(url_of(file_), {{"range", "bytes=1000-"}});
  EXPECT_EQ(bad.status, 416);
  // With nothing to send, the star replaces the range and the size tells the client what it may
  // ask for.
  EXPECT_EQ(header(bad, "Content-Range"), "bytes */1000");
  EXPECT_EQ(header(bad, "Accept-Ranges"), "bytes");
  EXPECT_TRUE(bad.body.empty());

  // A non-ASCII Range value counts as none.
  EXPECT_EQ(get(url_of(file_), {{"range", "bytes=0-1\xC3\xA9"}}).status, 200);
}

TEST_F(ClipPreviewServing, RefusesWhatThePreviewDoesNotShow) {
  // The file exists but is not registered, so the refusal comes from the list and not from a
  // missing file.
  auto other = dir_.path() / "other.mp3";
  std::ofstream(other) << "secret";
  auto refused = get(url_of(other));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "Forbidden");
  EXPECT_TRUE(refused.headers.empty());
  // The list is checked before the method: an unregistered path answers 403 even to POST, and only
  // a registered one gets the 405 below.
  EXPECT_EQ(get(url_of(other), {}, "POST").status, 403);

  // Another spelling of the registered path is served the registered file, never a different file that
  // a case-sensitive disk keeps under that spelling.
  std::ofstream(file_.parent_path() / "CLIP.MP3") << "not the listed file";
  for (const char* spelling : {"CLIP.MP3", "clip.mp3", "Clip.Mp3"}) {
    auto served = get(url_of(file_.parent_path() / spelling));
    EXPECT_EQ(served.status, 200) << spelling;
    EXPECT_EQ(served.body, content_) << spelling;
  }

  auto post = get(url_of(file_), {}, "POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(header(post, "Allow"), "GET, HEAD");
  // Dropping the five characters of /file leaves the same registered path under another prefix.
  auto not_file = get("/other" + url_of(file_).substr(5));
  EXPECT_EQ(not_file.status, 404);
  EXPECT_EQ(not_file.body, "Not Found");

  fw::SchemeRequest early{"GET", url_of(file_), {}, "preview"};
  EXPECT_EQ(serve_clip_preview(early, nullptr).status, 404);
}

TEST_F(ClipPreviewServing, LargeAndEmptyFiles) {
  auto big = dir_.path() / "big.mp4";
  // The comma expression first creates the file, because resize_file needs an existing one, and
  // then yields its path.
  std::filesystem::resize_file((std::ofstream(big), big), 20'971'520);
  auto empty = dir_.path() / "empty.mp4";
  std::ofstream(empty).close();
  register_path(big);
  register_path(empty);

  auto whole = get(url_of(big));
  EXPECT_EQ(whole.status, 413);
  // Refusing the whole body still announces ranges, so a player can go on in pieces.
  EXPECT_EQ(header(whole, "Accept-Ranges"), "bytes");
  auto first = get(url_of(big), {{"range", "bytes=0-"}});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(header(first, "Content-Length"), "4194304");
  // 4 MiB is 4,194,304 bytes, so the last offset is one less.
  EXPECT_EQ(header(first, "Content-Range"), "bytes 0-4194303/20971520");
  EXPECT_EQ(first.body.size(), 4'194'304u);
  auto head = get(url_of(big), {{"range", "bytes=0-1"}}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header(head, "Content-Length"), "20971520");
  EXPECT_TRUE(head.body.empty());

  EXPECT_EQ(get(url_of(empty)).status, 200);
  EXPECT_EQ(header(get(url_of(empty)), "Content-Length"), "0");
  // An empty file can be fetched whole, as above, but no range of it can be met.
  EXPECT_EQ(header(get(url_of(empty), {{"range", "bytes=0-"}}), "Content-Range"), "bytes */0");

  // Being registered is not enough: a folder answers 404 even though its name ends like an image.
  register_path(dir_.path() / "folder.png");
  std::filesystem::create_directory(dir_.path() / "folder.png");
  EXPECT_EQ(get(url_of(dir_.path() / "folder.png")).status, 404);
}

TEST(NoteMediaServing, ServesStoredImagesByValidName) {
  std::map<std::string, NoteImage> stored = {{"a-1.png", {"image/png", {1, 2, 3, 4}}},
                                             {"bad.png", {"image/png\r\nX: y", {1}}}};
  // Has three outcomes: an error, no such image, or the image. The error and the absent image must
  // both reach the client as 404.
  NoteImageLookup lookup = [&](const std::string& name) -> DbResult<std::optional<NoteImage>> {
    if (name == "fail.png") return std::unexpected(std::string("数据库错误: boom"));
    auto it = stored.find(name);
    if (it == stored.end()) return std::optional<NoteImage>();
    return std::optional<NoteImage>(it->second);
  };
  auto serve = [&](std::string path, std::string method = "GET", std::map<std::string, std::string> headers = {}) {
    return serve_note_media(fw::SchemeRequest{std::move(method), std::move(path), std::move(headers), "notes"}, lookup);
  };
  auto ok = serve("/a-1.png?v=2");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(header(ok, "Content-Type"), "image/png");
  EXPECT_EQ(header(ok, "Cache-Control"), "private, max-age=604800, immutable");
  auto part = serve("/a-1.png", "GET", {{"range", "bytes=1-2"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, std::string("\x02\x03", 2));

  // bad.png is stored, but the line break in its type would start a header of its own, so it is
  // not served. The last name is stored too and fails only for want of the leading slash.
  for (const char* missing : {"/x.svg", "/a%2F1.png", "/absent.png", "/fail.png", "/bad.png", "a-1.png"}) {
    EXPECT_EQ(serve(missing).status, 404) << missing;
  }
  // As with previews, the image is looked up before the method is judged.
  EXPECT_EQ(serve("/absent.png", "POST").status, 404);
  EXPECT_EQ(serve("/a-1.png", "POST").status, 405);
  EXPECT_EQ(serve_note_media(fw::SchemeRequest{"GET", "/a-1.png", {}, "notes"}, nullptr).status, 404);
}

TEST(MediaQueue, WorkersAnswerEveryRequest) {
  // No application handle is stored in this program, so a worker answers 404.
  std::promise<fw::SchemeResponse> answered;
  // A promise takes one value, so a second answer to the same request would throw.
  auto responder = std::make_shared<fw::SchemeResponder>(
      [&](fw::SchemeResponse response) { answered.set_value(std::move(response)); });
  queue_media_request(fw::AppHandle(), MediaRequestKind::ClipPreview, {"GET", "/file/x", {}, "preview"}, responder);
  auto future = answered.get_future();
  // The time limit turns an answer that never comes into a failure instead of a hang.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get().status, 404);
}

}  // namespace
}  // namespace vexlo
