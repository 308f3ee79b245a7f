#include "framework/bridge/chunked_body.hpp"

#include "util/wipe.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace vexlo::fw::bridge {
namespace {

// A chunk-size line with its extensions, or one trailer field.
constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxTrailerLines = 64;

// Reads up to `size` bytes from the stream, keeping what it was not asked for in the stream.
class Reader {
 public:
  explicit Reader(BridgeStream& stream) : stream_(stream) {}
  ~Reader() {
    stream_.unread(std::string_view(buffer_.data() + pos_, end_ - pos_));
    sodium_memzero(buffer_.data(), buffer_.size());
  }

  // One line without its CRLF (a bare LF ends it too); none when too long or the stream ends.
  std::optional<std::string> line() {
    std::string out;
    for (;;) {
      if (pos_ == end_ && !fill()) return std::nullopt;
      char c = buffer_[pos_++];
      if (c == '\n') break;
      if (out.size() >= kMaxLine) return std::nullopt;
      out += c;  // chunk-size lines and trailer fields carry no secrets
    }
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return out;
  }
  bool take(std::size_t size, std::string& into) {
    while (size > 0) {
      if (pos_ == end_ && !fill()) return false;
      std::size_t n = std::min(size, end_ - pos_);
      append_wiping(into, std::string_view(buffer_.data() + pos_, n));
      pos_ += n;
      size -= n;
    }
    return true;
  }

 private:
  bool fill() {
    ssize_t n = stream_.read(buffer_.data(), buffer_.size());
    if (n <= 0) return false;
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
  }

  BridgeStream& stream_;
  std::array<char, 16 * 1024> buffer_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// The chunk size of a chunk-size line ("1a;name=value"); none when it is not hex or does not fit.
std::optional<std::size_t> chunk_size(std::string_view line) {
  line = line.substr(0, line.find(';'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.empty() || line.size() > 15) return std::nullopt;
  std::size_t size = 0;
  for (char c : line) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    size = size * 16 + static_cast<std::size_t>(digit);
  }
  return size;
}

}  // namespace

ChunkedBody read_chunked_body(BridgeStream& stream, std::size_t limit, std::string& body) {
  Reader reader(stream);
  for (;;) {
    auto line = reader.line();
    if (!line) return ChunkedBody::Malformed;
    auto size = chunk_size(*line);
    if (!size) return ChunkedBody::Malformed;
    if (*size == 0) break;
    if (*size > limit - body.size()) return ChunkedBody::TooLarge;  // refused before it is read
    if (!reader.take(*size, body)) return ChunkedBody::Malformed;
    auto end = reader.line();
    if (!end || !end->empty()) return ChunkedBody::Malformed;
  }
  for (std::size_t fields = 0;; ++fields) {
    auto trailer = reader.line();
    if (!trailer || fields > kMaxTrailerLines) return ChunkedBody::Malformed;
    if (trailer->empty()) return ChunkedBody::Read;
  }
}

}  // namespace vexlo::fw::bridge
