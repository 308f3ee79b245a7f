#pragma once
// The chunked body of a request, read with every line bounded: the library's own reader lets one
// chunk-size line grow without limit.
#include <cstddef>
#include <string>

#include "framework/bridge/connection.hpp"

namespace vexlo::fw::bridge {

enum class ChunkedBody { Read, TooLarge, Malformed };

// Appends the body's data to `body` (at most `limit` bytes in all) and consumes the trailer; nothing
// after the body is taken from the stream.
ChunkedBody read_chunked_body(BridgeStream& stream, std::size_t limit, std::string& body);

}  // namespace vexlo::fw::bridge
