#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "util/wipe.hpp"

namespace vexlo {
namespace {

// The bytes of the text's own buffer, up to its capacity: what a later reader of the freed block sees.
bool buffer_is_zero(const std::string& text, std::size_t capacity) {
  const char* bytes = text.data();
  return std::all_of(bytes, bytes + capacity, [](char c) { return c == 0; });
}

TEST(Wipe, ZeroesTheWholeBufferOfEveryStringValue) {
  std::string secret = "correct horse battery staple, long enough for the heap";
  secret.reserve(200);
  const std::size_t capacity = secret.capacity();
  wipe_text(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret.capacity(), capacity);
  EXPECT_TRUE(buffer_is_zero(secret, capacity));

  nlohmann::ordered_json entry = {{"password", "p4ssw0rd-that-is-not-short-at-all"},
                                  {"nested", {{"notes", {"line one of the notes", 7}}}},
                                  {"id", 3}};
  std::string& password = entry["password"].get_ref<std::string&>();
  std::string& notes = entry["nested"]["notes"][0].get_ref<std::string&>();
  const std::size_t password_capacity = password.capacity(), notes_capacity = notes.capacity();
  wipe_json(entry);
  EXPECT_TRUE(buffer_is_zero(password, password_capacity));
  EXPECT_TRUE(buffer_is_zero(notes, notes_capacity));
  EXPECT_EQ(entry["id"], 3);
  EXPECT_EQ(entry["nested"]["notes"][1], 7);
  EXPECT_TRUE(entry.contains("password"));
}

}  // namespace
}  // namespace vexlo
