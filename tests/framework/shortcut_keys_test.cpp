#include "framework/shortcut_keys.hpp"

#include <gtest/gtest.h>

#include "framework/services.hpp"

namespace vexlo::fw {
namespace {

// Every key a shortcut can name maps to one virtual key and back (the Windows host registers by it).
TEST(ShortcutKeys, EveryNamedKeyRoundTripsThroughItsVirtualKey) {
  int mapped = 0;
  for (int vk = 0; vk <= 0xFF; ++vk) {
    auto code = shortcut_code_for_vk(static_cast<std::uint16_t>(vk));
    if (!code) continue;
    ++mapped;
    EXPECT_EQ(vk_for_shortcut_code(*code), vk) << *code;
    // What parse_shortcut yields for the key is the same code.
    auto parsed = parse_shortcut("Ctrl+" + *code);
    ASSERT_TRUE(parsed.has_value()) << *code;
    EXPECT_EQ(parsed->code, *code);
  }
  EXPECT_EQ(mapped, 26 + 10 + 10 + 24 + 26);
}

TEST(ShortcutKeys, KnownKeysAndCodesWithoutAKey) {
  struct Case {
    const char* code;
    std::optional<std::uint16_t> vk;
  };
  for (auto c : std::vector<Case>{{"KeyV", 0x56}, {"Digit0", 0x30}, {"Numpad7", 0x67}, {"F1", 0x70}, {"F24", 0x87},
                                  {"Space", 0x20}, {"Backquote", 0xC0}, {"F0", std::nullopt}, {"F25", std::nullopt},
                                  {"F01", std::nullopt}, {"Numpad10", std::nullopt}, {"Keyv", std::nullopt},
                                  {"KeyVV", std::nullopt}, {"", std::nullopt}})
    EXPECT_EQ(vk_for_shortcut_code(c.code), c.vk) << c.code;
}

}  // namespace
}  // namespace vexlo::fw
