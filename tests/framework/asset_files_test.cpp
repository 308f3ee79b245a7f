/*
 * Checks that an embedded brotli stream unpacks to exactly its text or fails with an error, and
 * that an Accept-Encoding header is read rightly when it decides whether brotli may go out.
 */
#include "framework/bridge/asset_files.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/brotli.hpp"

namespace vexlo::fw {
namespace {

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(EmbeddedAssets, BrotliStreamsDecompressWholeOrFail) {
  // Longer than the decoder's 64 KiB output buffer, so it is filled and emptied several times.
  std::string text;
  // 7919 and 1000 share no factor, so all 1000 numbers come up (0, 919, 838, ...) before one
  // repeats.
  for (int i = 0; text.size() < 200'000; ++i)
    text += "<p>剪贴板 " + std::to_string(i * 7919 % 1000) + "</p>\n";
  const std::string packed = vexlo::test::brotli(text);
  auto plain = bridge::brotli_decompress(bytes(packed), packed.size());
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(*plain == text);

  auto empty = vexlo::test::brotli("");
  EXPECT_EQ(bridge::brotli_decompress(bytes(empty), empty.size()).value_or("x"), "");

  // Half a stream begins validly and then just ends; that must fail, not pass as a shorter text.
  const std::string truncated = packed.substr(0, packed.size() / 2);
  const std::string not_brotli = "<!doctype html>";
  for (const std::string* bad : {&truncated, &not_brotli}) {
    auto out = bridge::brotli_decompress(bytes(*bad), bad->size());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "corrupt embedded asset");
  }
}

TEST(EmbeddedAssets, AcceptEncodingAdmitsBrotliUnlessRefused) {
  // A weight of zero refuses in either spelling, and names match whole but without regard to case.
  const std::pair<std::string_view, bool> cases[] = {
      {"gzip, deflate, br", true}, {"BR", true},    {" br ;q=0.5", true}, {"br;q=0", false},
      {"br; q=0.000", false},      {"gzip", false}, {"", false},          {"brotli", false},
  };
  for (auto [header, want] : cases) EXPECT_EQ(bridge::accepts_brotli(header), want) << header;
}

}  // namespace
}  // namespace vexlo::fw
