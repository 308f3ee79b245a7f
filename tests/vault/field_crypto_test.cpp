#include <gtest/gtest.h>

#include "platform/dpapi.hpp"
#include "vault/field_crypto.hpp"

// What holds for the system's own data protection as much as for the simulated one (these also run as a
// Windows program); the simulated key store and injected failures are tested in dpapi_sim_test.cpp.
namespace vexlo {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(FieldCrypto, RoundTripsTexts) {
  for (std::string text : std::vector<std::string>{"hunter2", " 前后空格 ", "密码🔑\twith tab", std::string(4096, 'x')}) {
    auto blob = dpapi_encrypt_text(text);
    ASSERT_TRUE(blob) << blob.error();
    EXPECT_EQ(std::string(blob->begin(), blob->end()).find(text), std::string::npos);
    auto back = dpapi_decrypt_text(*blob);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, text);
  }
}

TEST(FieldCrypto, AnyChangedByteIsRefused) {
  auto blob = dpapi_encrypt_text("secret value");
  ASSERT_TRUE(blob);
  for (std::size_t i = 0; i < blob->size(); ++i) {
    auto damaged = *blob;
    damaged[i] ^= 0x01;
    auto opened = dpapi_decrypt_text(damaged);
    ASSERT_FALSE(opened) << "byte " << i;
    EXPECT_EQ(opened.error(), "无法解密密码数据：当前 Windows 用户无权访问");
  }
}

TEST(FieldCrypto, CutForeignOrNonTextBlobsAreRefused) {
  auto blob = dpapi_encrypt_text("secret value");
  ASSERT_TRUE(blob);
  auto cut = *blob;
  cut.pop_back();
  EXPECT_FALSE(dpapi_decrypt_text(cut));
  EXPECT_FALSE(dpapi_decrypt_text(bytes_of("plain text stored by someone")));

  // Bytes that unprotect fine but are no UTF-8 text.
  const std::vector<std::uint8_t> invalid = {0xff, 0xfe, 'a'};
  auto protected_bytes = platform::crypt_protect_data(invalid, platform::kCryptProtectUiForbidden);
  ASSERT_TRUE(protected_bytes && *protected_bytes);
  EXPECT_EQ(dpapi_decrypt_text(**protected_bytes).error(), "无法解密密码数据：数据已损坏");
}

}  // namespace
}  // namespace vexlo
