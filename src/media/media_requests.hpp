#pragma once
// The clip-preview and note-media URI schemes: requests are queued by the (non-blocking) scheme
// handlers and answered by two "preview-io-" workers, with single byte ranges.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "notes/note_images.hpp"

namespace vexlo {

enum class MediaRequestKind { ClipPreview = 0, NoteMedia = 1 };

inline constexpr std::size_t kMediaQueueCapacity = 16;
inline constexpr std::uint64_t kMaxRangeBytes = 4'194'304;
inline constexpr std::uint64_t kMaxClipPreviewBody = 16'777'216;
inline constexpr std::uint64_t kMaxNoteMediaBody = 33'554'432;

// Hands a URI-scheme request to the media workers (started on first use), which answer through the
// responder; answers 503 with "Retry-After: 1" at once when they are busy or absent. Never blocks.
void queue_media_request(const fw::AppHandle& app, MediaRequestKind kind, fw::SchemeRequest request,
                         fw::SchemeResponderPtr responder);

// What to serve of a resource: a range, or the error status 413 or 416.
struct ServedRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool partial = false;
  int error_status = 0;  // 0 when the range is served
};

ServedRange parse_range_header(std::uint64_t total, std::optional<std::string_view> range, bool head,
                               std::uint64_t whole_body_limit);
fw::SchemeResponse range_error_response(int status, std::uint64_t total);
fw::SchemeResponse media_response(const ServedRange& range, std::uint64_t total, const std::string& mime,
                                  std::string body);
// "%" with two hex digits becomes that byte; everything else stays; then invalid UTF-8 becomes U+FFFD.
std::string percent_decode_path(std::string_view text);

// The path the preview lists for a requested one, or none when it does not show it.
using RegisteredPathLookup = std::function<std::optional<std::string>(const std::string& requested)>;
// Serving one request: the file opened is the listed path, whatever the letter case requested.
// `registered` is empty while the application handle is not yet stored.
fw::SchemeResponse serve_clip_preview(const fw::SchemeRequest& request, const RegisteredPathLookup& registered);

// The stored image of a name, none when absent, or the database error text.
using NoteImageLookup = std::function<DbResult<std::optional<NoteImage>>(const std::string& name)>;
// `lookup` is empty while the application handle is not yet stored.
fw::SchemeResponse serve_note_media(const fw::SchemeRequest& request, const NoteImageLookup& lookup);

}  // namespace vexlo
