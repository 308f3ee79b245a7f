/*
 * Parses JSON so that the parser's own token copies are zeroed when freed. read_secret_json checks
 * the depth, then feeds the text through SecretBytes, whose element type makes the parser pick up
 * the std::char_traits and std::allocator specialisations for SecretByte. Both must stand before
 * the first use that instantiates them, hence their place above the parse. The caller's text is
 * only read, not wiped.
 */
#include "util/secret_json.hpp"

#include <cstring>
#include <cwchar>
#include <ios>
#include <iterator>

namespace vexlo {

// A byte of the text as the reader takes it. The reader copies each token it reads into a
// std::vector of these, and the vector's allocator (std::allocator<SecretByte>, below) zeroes what it
// frees; that vector is the reader's own, with no other way to choose its allocator.
enum class SecretByte : unsigned char {};

}  // namespace vexlo

// The parser takes its integer type, end mark and conversions from these traits; the standard
// library defines them for character types, not for a byte enum.
template <>
struct std::char_traits<vexlo::SecretByte> {
  using char_type = vexlo::SecretByte;
  using int_type = int;
  using off_type = std::streamoff;
  using pos_type = std::streampos;
  using state_type = std::mbstate_t;

  static constexpr void assign(char_type& to, const char_type& from) noexcept { to = from; }
  static constexpr bool eq(char_type a, char_type b) noexcept { return a == b; }
  static constexpr bool lt(char_type a, char_type b) noexcept { return a < b; }
  static int compare(const char_type* a, const char_type* b, std::size_t n) noexcept {
    // memcmp needs valid pointers even for zero bytes, hence the test. It compares unsigned, as lt
    // does: 0x7F comes before 0x80.
    return n ? std::memcmp(a, b, n) : 0;
  }
  static std::size_t length(const char_type* s) noexcept {
    std::size_t n = 0;
    while (s[n] != char_type{}) ++n;
    return n;
  }
  static const char_type* find(const char_type* s, std::size_t n, const char_type& c) noexcept {
    for (std::size_t i = 0; i < n; ++i)
      if (s[i] == c) return s + i;
    return nullptr;
  }
  static char_type* move(char_type* to, const char_type* from, std::size_t n) noexcept {
    return n ? static_cast<char_type*>(std::memmove(to, from, n)) : to;
  }
  static char_type* copy(char_type* to, const char_type* from, std::size_t n) noexcept {
    return n ? static_cast<char_type*>(std::memcpy(to, from, n)) : to;
  }
  static char_type* assign(char_type* s, std::size_t n, char_type c) noexcept {
    return n ? static_cast<char_type*>(std::memset(s, static_cast<unsigned char>(c), n)) : s;
  }
  static constexpr char_type to_char_type(int_type c) noexcept { return char_type(static_cast<unsigned char>(c)); }
  // Bytes become 0 to 255, so 0xFF gives 255 and is not taken for eof(), which is -1.
  static constexpr int_type to_int_type(char_type c) noexcept { return static_cast<unsigned char>(c); }
  static constexpr bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
  static constexpr int_type eof() noexcept { return -1; }
  static constexpr int_type not_eof(int_type c) noexcept { return c == eof() ? 0 : c; }
};

template <>
class std::allocator<vexlo::SecretByte> {
 public:
  using value_type = vexlo::SecretByte;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;

  constexpr allocator() noexcept = default;
  template <class U>
  constexpr allocator(const allocator<U>&) noexcept {}
  value_type* allocate(std::size_t n) { return static_cast<value_type*>(::operator new(n)); }
  // A growing vector frees its old buffer here too, so outgrown copies are wiped as well as the
  // last. `n` counts elements, which equals bytes because a SecretByte is one byte.
  void deallocate(value_type* p, std::size_t n) noexcept {
    vexlo::wipe_bytes(p, n);
    ::operator delete(p);  // unsized: clang without -fsized-deallocation has no sized form
  }
  template <class U>
  constexpr bool operator==(const allocator<U>&) const noexcept {
    // No state, so one instance may free what another allocated.
    return true;
  }
};

namespace vexlo {
namespace {

// The text's bytes, read one by one as SecretBytes.
class SecretBytes {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = SecretByte;
  using difference_type = std::ptrdiff_t;
  using pointer = const SecretByte*;
  using reference = SecretByte;

  SecretBytes() = default;
  explicit SecretBytes(const char* at) : at_(at) {}
  // Converts each byte by value, so no pointer to the text is cast to another type.
  SecretByte operator*() const { return SecretByte(static_cast<unsigned char>(*at_)); }
  SecretBytes& operator++() {
    ++at_;
    return *this;
  }
  SecretBytes operator++(int) { return SecretBytes(at_++); }
  bool operator==(const SecretBytes&) const = default;

 private:
  const char* at_ = nullptr;
};

}  // namespace

std::expected<SecretJson, JsonRefusal> read_secret_json(std::string_view text,
                                                        const SecretJson::parser_callback_t& callback) {
  if (!json_depth_within(text)) return std::unexpected(JsonRefusal::TooDeep);
  // Empty text gives two equal iterators: the parser meets its end at once and the result is
  // NotJson.
  SecretJson value = SecretJson::parse(SecretBytes(text.data()), SecretBytes(text.data() + text.size()), callback,
                                       /*allow_exceptions=*/false);
  // With exceptions off, a syntax error arrives as a discarded value. Just the reason is passed
  // on, not the parser's message, which quotes the text last read.
  if (value.is_discarded()) return std::unexpected(JsonRefusal::NotJson);
  return value;
}

}  // namespace vexlo
