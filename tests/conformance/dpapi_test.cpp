/*
 * Checks that data encrypted through DPAPI decrypts to the same bytes, that altered or foreign
 * blobs are refused, and that error codes turn into readable system text. The encryption tests get
 * their blobs from protect(), which reports a failure and then returns an empty blob. Tests that
 * index or cut a blob therefore assert first that it is not empty.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dpapi.hpp"
#include "util/text_case.hpp"

namespace vexlo {
namespace {

using namespace platform;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

Bytes protect(const Bytes& data) {
  auto blob = crypt_protect_data(data, kCryptProtectUiForbidden);
  EXPECT_TRUE(blob) << (blob ? 0 : blob.error());
  // Success and the presence of data are separate: the result can hold no error and still carry no
  // blob.
  EXPECT_TRUE(blob && *blob);
  return blob && *blob ? **blob : Bytes();
}

TEST(Dpapi, ProtectedDataComesBackUnchangedAndNeverInTheClear) {
  Bytes binary(300);
  // The cast wraps modulo 256, so index 37 gives 259 - 256 = 3 and the data includes zero and high
  // bytes.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes cases[] = {bytes_of("x"), bytes_of("hunter2 密码🔑"), binary, Bytes(4096, 'a')};
  for (const auto& data : cases) {
    SCOPED_TRACE(data.size());
    Bytes blob = protect(data);
    // A very short input such as the single byte "x" could turn up in the blob by chance, so only
    // longer data is searched for.
    if (data.size() >= 8) {
      EXPECT_EQ(std::search(blob.begin(), blob.end(), data.begin(), data.end()), blob.end());
    }
    auto back = crypt_unprotect_data(blob, kCryptProtectUiForbidden);
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(*back);
    EXPECT_EQ(**back, data);
    // Each protection is fresh: the same data never gives the same blob.
    EXPECT_NE(protect(data), blob);
  }
}

TEST(Dpapi, AnyChangedByteIsRefused) {
  const Bytes blob = protect(bytes_of("secret value"));
  ASSERT_FALSE(blob.empty());
  for (std::size_t i = 0; i < blob.size(); ++i) {
    Bytes damaged = blob;
    // One flipped bit per round, on a new copy, so every position is tried alone.
    damaged[i] ^= 0x01;
    auto opened = crypt_unprotect_data(damaged, kCryptProtectUiForbidden);
    EXPECT_FALSE(opened) << "byte " << i << " of " << blob.size();
  }
}

TEST(Dpapi, CutOrForeignBlobsAreRefused) {
  const Bytes blob = protect(bytes_of("secret value"));
  ASSERT_FALSE(blob.empty());
  Bytes cut(blob.begin(), blob.end() - 1);
  const Bytes foreign[] = {cut, Bytes(blob.begin(), blob.begin() + blob.size() / 2), bytes_of("plain text"),
                           Bytes(blob.size(), 0)};
  for (const auto& bad : foreign) EXPECT_FALSE(crypt_unprotect_data(bad, kCryptProtectUiForbidden)) << bad.size();
}

// The system's text for each code: a line of UTF-8 text.
void expect_system_lines(std::initializer_list<std::uint32_t> codes) {
  for (std::uint32_t code : codes) {
    std::string text = format_system_message(code);
    SCOPED_TRACE(code);
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_TRUE(text.ends_with("\r\n"));
    // More than the two bytes of the line break, so the line has text in it.
    EXPECT_GT(text.size(), 2u);
  }
}

TEST(Dpapi, SystemMessagesAreLinesOfUtf8Text) {
  expect_system_lines({5u, kErrorInvalidData, kErrorDiskFull, hresult_from_win32(5)});
  EXPECT_EQ(format_system_message(hresult_from_win32(5)), format_system_message(5));
  EXPECT_EQ(format_system_message(0x2000ABCDu), "");
}

TEST(Dpapi, CryptographyErrorsHaveSystemMessages) { expect_system_lines({kNteBadData, kNteBadKeyState}); }

}  // namespace
}  // namespace vexlo
