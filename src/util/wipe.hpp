#pragma once
// Zeroing of memory that held a secret, done so that the compiler cannot drop it.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexlo {

// Zeroes `size` bytes at `data`.
void wipe_bytes(void* data, std::size_t size) noexcept;

// Zeroes the whole buffer of the text (its spare capacity too) and leaves it empty.
void wipe_text(std::string& text);

// Appends `more`; when the buffer has to grow, the old one is zeroed before it is given back.
void append_wiping(std::string& text, std::string_view more);

// Zeroes every string value inside the JSON value (keys are field names and stay), in place.
void wipe_json(nlohmann::json& value);
void wipe_json(nlohmann::ordered_json& value);

}  // namespace vexlo
