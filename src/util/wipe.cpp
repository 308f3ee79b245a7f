#include "util/wipe.hpp"

#include <sodium.h>

#include <algorithm>

namespace vexlo {

namespace {

template <class J>
void wipe_strings(J& value) {
  if (value.is_string()) {
    wipe_text(value.template get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& child : value) wipe_strings(child);
  }
}

}  // namespace

void wipe_bytes(void* data, std::size_t size) noexcept { sodium_memzero(data, size); }

void wipe_text(std::string& text) {
  // Grown to its capacity first, so that the bytes past the end are ours to zero as well.
  text.resize(text.capacity());
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

void append_wiping(std::string& text, std::string_view more) {
  if (text.size() + more.size() > text.capacity()) {
    std::string grown;
    grown.reserve(std::max(text.capacity() * 2, text.size() + more.size()));
    grown.append(text);
    wipe_text(text);
    text.swap(grown);
  }
  text.append(more);
}

void wipe_json(nlohmann::json& value) { wipe_strings(value); }
void wipe_json(nlohmann::ordered_json& value) { wipe_strings(value); }

}  // namespace vexlo
