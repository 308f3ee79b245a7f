#pragma once
// JSON text that may carry a secret (a vault password), read so that nothing it passed through is freed
// without being zeroed first. nlohmann's reader keeps the texts it read in a string of the value's
// string type and in a vector of the input's character type, and frees both as they are; so do the
// values it builds (a short string lies inside its string object, allocated as a node of the value).
// SecretJson's strings and nodes zero their memory when they free it, and read_secret_json hands the
// reader the text as bytes of a type whose vectors do the same.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_parse.hpp"
#include "util/wipe.hpp"

namespace vexlo {

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe_bytes(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using SecretJson = nlohmann::basic_json<std::map, std::vector, SecretString, bool, std::int64_t, std::uint64_t, double,
                                        WipingAllocator>;

// As read_json, without the parser's message; `callback` as nlohmann's parser callback.
std::expected<SecretJson, JsonRefusal> read_secret_json(std::string_view text,
                                                        const SecretJson::parser_callback_t& callback = nullptr);

}  // namespace vexlo
