/*
 * Answers the webviews' media requests away from the calling thread, from files on disk or from
 * stored note images. A request goes into a bounded queue, or is refused at once with 503; a
 * worker takes it out, and the request's kind decides which of the two serving functions runs.
 * Both turn the Range header into a start and a length, fetch those bytes and build the response
 * from them. The queue's mutex covers just the waiting list, so slow reads hold up neither new
 * requests nor the other worker.
 */
#include "media/media_requests.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "core/app_slot.hpp"
#include "core/state.hpp"
#include "media/media_kinds.hpp"
#include "media/preview_window.hpp"
#include "notes/note_images.hpp"
#include "util/open_file.hpp"
#include "util/path_text.hpp"
#include "util/text_case.hpp"
#include "util/text.hpp"

namespace vexlo {
namespace {

// With VEXLO_TEST_SCHEMES=1 a fixed test resource answers under "/__test/", so the browser tests can
// check the scheme route before any media exists.
bool answer_test_resource(const fw::SchemeRequest& request, const fw::SchemeResponderPtr& responder) {
  const char* flag = std::getenv("VEXLO_TEST_SCHEMES");
  if (!flag || std::string(flag) != "1" || !request.path.starts_with("/__test/")) return false;
  // 8 is the length of "/__test/". A name that matches no resource below returns false, and the
  // request then goes the normal way through the queue.
  std::string name = request.path.substr(8);
  if (auto q = name.find('?'); q != std::string::npos) name.resize(q);
  if (name == "hello.txt") {
    responder->respond({200, {{"Content-Type", "text/plain; charset=utf-8"}}, "hello from note-media"});
    return true;
  }
  if (name == "pixel.png") {
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
        0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    responder->respond({200, {{"Content-Type", "image/png"}}, std::string(reinterpret_cast<const char*>(kPng), sizeof kPng)});
    return true;
  }
  return false;
}

fw::SchemeResponse not_found() { return {404, {}, "Not Found"}; }
fw::SchemeResponse forbidden() { return {403, {}, "Forbidden"}; }
fw::SchemeResponse method_not_allowed() { return {405, {{"Allow", "GET, HEAD"}}, ""}; }
fw::SchemeResponse busy() { return {503, {{"Retry-After", "1"}}, ""}; }

std::string_view path_without_query(std::string_view path) {
  auto q = path.find('?');
  return q == std::string_view::npos ? path : path.substr(0, q);
}

bool is_get_or_head(const std::string& method) { return method == "GET" || method == "HEAD"; }

// The Range header when it is printable ASCII (tabs allowed); anything else counts as absent.
std::optional<std::string_view> range_value(const fw::SchemeRequest& request) {
  auto it = request.headers.find("range");
  if (it == request.headers.end()) return std::nullopt;
  for (unsigned char c : it->second) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  // The view points into the request's own headers, so the request must outlive it.
  return std::string_view(it->second);
}

// None for an empty text, a lone "+", any other non-digit, or a number beyond 64 bits. A leading
// "+" is accepted, so "+5" reads as 5.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 still fits and gives the largest value,
    // while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Control characters such as CR and LF would break the header line, so they are refused. The bytes
// are compared as unsigned, which lets those from 0x80 up pass; as signed chars they would count
// as below 0x20.
bool valid_header_value(std::string_view value) {
  if (value.empty()) return false;
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c == 0x7f)) return false;
  }
  return true;
}

// ---- The queue and its two workers ----

struct MediaRequest {
  MediaRequestKind kind;
  fw::SchemeRequest request;
  fw::SchemeResponderPtr responder;
};

struct MediaQueue {
  std::mutex mutex;  // the receiving end and the waiting requests
  std::condition_variable ready;
  std::deque<MediaRequest> waiting;
  bool in_service = false;
};

// Each lookup holds its own copy of the application handle. Without a handle the lookup stays
// empty, which the serving functions answer with 404.
fw::SchemeResponse serve(const MediaRequest& item) {
  auto app = application_handle();
  if (item.kind == MediaRequestKind::ClipPreview) {
    RegisteredPathLookup registered;
    if (app) registered = [app = *app](const std::string& path) { return registered_preview_path(app, path); };
    return serve_clip_preview(item.request, registered);
  }
  NoteImageLookup lookup;
  if (app) {
    lookup = [app = *app](const std::string& name) {
      auto state = app.try_state<AppState>();
      if (!state) return DbResult<std::optional<NoteImage>>(std::unexpected(std::string("no state")));
      auto db = state->db.lock();
      return load_note_image(*db, name);
    };
  }
  return serve_note_media(item.request, lookup);
}

void preview_io_worker(MediaQueue& queue) {
  while (true) {
    // Declared outside the locked block, so the request outlives the lock and is served with the
    // mutex free.
    std::optional<MediaRequest> item;
    {
      std::unique_lock lock(queue.mutex);
      queue.ready.wait(lock, [&] { return !queue.waiting.empty(); });
      item = std::move(queue.waiting.front());
      queue.waiting.pop_front();
    }
    fw::SchemeResponse response;
    // Any exception becomes a 404: the request still gets its answer and the worker goes on to the
    // next one.
    try {
      response = serve(*item);
    } catch (...) {
      response = not_found();
    }
    item->responder->respond(std::move(response));
  }
}

MediaQueue& start_preview_io_workers() {
  static MediaQueue* queue = [] {
    auto* q = new MediaQueue();  // lives until the process ends, like its workers
    int started = 0;
    for (int i = 0; i < 2; ++i) {
      if (fw::spawn_named_thread("preview-io-" + std::to_string(i), [q] { preview_io_worker(*q); })) ++started;
    }
    // Set inside the static's initialiser, which other callers wait for, so no lock is needed
    // here. One started worker is enough to run the queue; with none, requests are refused instead
    // of waiting for ever.
    q->in_service = started > 0;
    return q;
  }();
  return *queue;
}

}  // namespace

ServedRange parse_range_header(std::uint64_t total, std::optional<std::string_view> range, bool head,
                               std::uint64_t whole_body_limit) {
  // HEAD ignores the Range header and the size limit, since no body is sent; the length is kept
  // for Content-Length.
  if (head) return {0, total, false, 0};
  if (!range) {
    if (total > whole_body_limit) return {0, 0, false, 413};
    return {0, total, false, 0};
  }
  // Malformed, multi-part and out-of-bounds ranges all end in the same 416.
  const ServedRange unsatisfiable{0, 0, false, 416};
  std::string_view value = *range;
  if (value.size() < 6 || !value.starts_with("bytes=")) return unsatisfiable;
  std::string_view set = value.substr(6);
  auto dash = set.find('-');
  if (dash == std::string_view::npos) return unsatisfiable;
  // An empty file has no byte to give, and leaving here keeps total - 1 below from wrapping.
  if (total == 0 || set.find(',') != std::string_view::npos) return unsatisfiable;
  std::string_view first = set.substr(0, dash);
  std::string_view last = set.substr(dash + 1);
  if (!first.empty()) {
    auto start = parse_u64(first);
    if (!start) return unsatisfiable;
    std::uint64_t end = total - 1;
    if (!last.empty()) {
      auto parsed = parse_u64(last);
      if (!parsed) return unsatisfiable;
      // An end past the file is cut to the last byte: "bytes=900-2000" of 1000 bytes ends at 999
      // and gives 100 bytes.
      end = std::min(*parsed, total - 1);
    }
    if (*start >= total || end < *start) return unsatisfiable;
    // A range longer than kMaxRangeBytes is shortened, not refused; Content-Range states what was
    // sent, so the client can ask for the rest.
    return {*start, std::min(end - *start + 1, kMaxRangeBytes), true, 0};
  }
  // No first number means the last bytes of the file: "bytes=-500" of 2000 starts at 1500. A
  // suffix longer than the file takes it from the start, as far as the cap allows, and "bytes=-"
  // fails the parse.
  auto suffix = parse_u64(last);
  if (!suffix || *suffix == 0) return unsatisfiable;
  std::uint64_t take = std::min({*suffix, kMaxRangeBytes, total});
  return {total - take, take, true, 0};
}

fw::SchemeResponse range_error_response(int status, std::uint64_t total) {
  fw::SchemeResponse response{status, {{"Accept-Ranges", "bytes"}}, ""};
  if (status == 416) response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
  return response;
}

// Content-Length comes from the range and not from the body, so a HEAD answer states the full size
// with an empty body. A partial range must have a length of at least 1, because the last position
// is inclusive: start 900 and length 100 give "bytes 900-999/1000".
fw::SchemeResponse media_response(const ServedRange& range, std::uint64_t total, const std::string& mime,
                                  std::string body) {
  fw::SchemeResponse response;
  response.status = range.partial ? 206 : 200;
  response.headers = {{"Content-Type", mime},
                      {"Accept-Ranges", "bytes"},
                      {"Content-Length", std::to_string(range.length)}};
  if (range.partial) {
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                       std::to_string(range.start + range.length - 1) + "/" +
                                                       std::to_string(total));
  }
  response.body = std::move(body);
  return response;
}

// Decodes in one pass, so "%2520" becomes "%20" and is not decoded again. A "%" without two hex
// digits after it is copied as it stands. The UTF-8 step runs on the finished bytes, because one
// character may be spread over several escapes.
std::string percent_decode_path(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return utf8_lossy(bytes);
}

fw::SchemeResponse serve_clip_preview(const fw::SchemeRequest& request, const RegisteredPathLookup& registered) {
  std::string_view path = path_without_query(request.path);
  if (!path.starts_with("/file/")) return not_found();
  if (!registered) return not_found();
  // The decoded text is just the key for the lookup; the path that comes back is the one opened
  // and the one that sets the MIME type.
  auto listed = registered(percent_decode_path(path.substr(6)));
  if (!listed) return forbidden();
  const std::string& file_path = *listed;
  auto extension = path_extension(file_path);
  std::string mime = served_mime_for_extension(extension ? *extension : std::string());
  if (!is_get_or_head(request.method)) return method_not_allowed();

  auto file = OpenFile::open_regular(path_from_utf8(file_path));
  if (!file) return not_found();
  std::uint64_t total = file->size();

  bool head = request.method == "HEAD";
  ServedRange range = parse_range_header(total, range_value(request), head, kMaxClipPreviewBody);
  if (range.error_status) return range_error_response(range.error_status, total);
  std::string body;
  // HEAD and an empty file skip the read and go out with an empty body; a failed read gives 404.
  if (!head && range.length > 0 && !file->read_at(range.start, static_cast<std::size_t>(range.length), body)) return not_found();
  return media_response(range, total, mime, std::move(body));
}

fw::SchemeResponse serve_note_media(const fw::SchemeRequest& request, const NoteImageLookup& lookup) {
  if (!lookup) return not_found();
  std::string_view path = path_without_query(request.path);
  if (!path.starts_with("/")) return not_found();
  std::string name = percent_decode_path(path.substr(1));
  // Checked before the lookup, so a name without a note image extension costs no database access.
  if (!note_media_extension(name)) return not_found();
  auto found = lookup(name);
  // A failed lookup and an image that does not exist get the same 404.
  if (!found || !*found) return not_found();
  const NoteImage& image = **found;
  // A stored type that could not be a header value is not served.
  if (!valid_header_value(image.mime)) return not_found();
  if (!is_get_or_head(request.method)) return method_not_allowed();

  bool head = request.method == "HEAD";
  std::uint64_t total = image.bytes.size();
  ServedRange range = parse_range_header(total, range_value(request), head, kMaxNoteMediaBody);
  if (range.error_status) return range_error_response(range.error_status, total);
  std::string body;
  if (!head && range.length > 0) {
    // parse_range_header keeps start + length within total, so the copy stays inside the image's
    // bytes.
    body.assign(reinterpret_cast<const char*>(image.bytes.data()) + range.start, static_cast<std::size_t>(range.length));
  }
  auto response = media_response(range, total, image.mime, std::move(body));
  // 604800 seconds are 7 days. Within that time a browser may show its copy without asking again,
  // so new content needs a new name.
  response.headers.emplace_back("Cache-Control", "private, max-age=604800, immutable");
  return response;
}

void queue_media_request(const fw::AppHandle&, MediaRequestKind kind, fw::SchemeRequest request,
                         fw::SchemeResponderPtr responder) {
  if (answer_test_resource(request, responder)) return;
  MediaQueue& queue = start_preview_io_workers();
  {
    std::lock_guard lock(queue.mutex);
    if (queue.in_service && queue.waiting.size() < kMediaQueueCapacity) {
      queue.waiting.push_back(MediaRequest{kind, std::move(request), std::move(responder)});
      queue.ready.notify_one();
      return;
    }
  }
  // Reached when the queue is full or has no worker. The responder is moved away just in the
  // accepting branch, so it is still valid here, and it is called after the lock is released.
  responder->respond(busy());
}

}  // namespace vexlo
