/*
 * Checks what the platform layer reports about the process token, the hardware and the
 * environment. Values differ between machines, so the tests check structure, lower bounds and
 * agreement between calls instead of fixed results.
 */
#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/machine_info.hpp"
#include "platform/token.hpp"

namespace vexlo {
namespace {

using namespace platform;

TEST(Token, TheProcessTokenAnswersElevationAndAWellFormedUserSid) {
  EXPECT_TRUE(token_is_elevated().has_value());
  auto sid = token_user_sid();
  ASSERT_TRUE(sid);
  // Revision 1, the count of sub-authorities, a 6-byte authority, then 4 bytes per sub-authority.
  ASSERT_GE(sid->size(), 8u);
  EXPECT_EQ((*sid)[0], 1);
  // With five sub-authorities the size must be 8 + 4 * 5 = 28 bytes.
  EXPECT_EQ(sid->size(), 8u + 4u * (*sid)[1]);
}

TEST(MachineInfo, FirmwareTableMemoryProcessorsAndDpi) {
  // A null buffer of size 0 asks for the size needed; 0 back means there is no table to read, and
  // the checks are skipped.
  const std::uint32_t needed = get_system_firmware_table(nullptr, 0);
  if (needed > 0) {
    std::vector<std::uint8_t> table(needed);
    // A buffer one byte short gets the needed size back, the same number as a successful read.
    EXPECT_EQ(get_system_firmware_table(table.data(), needed - 1), needed);
    EXPECT_EQ(get_system_firmware_table(table.data(), needed), needed);
  }
  auto memory = total_physical_memory();
  ASSERT_TRUE(memory);
  EXPECT_GT(*memory, 0u);
  EXPECT_GE(logical_processor_count(), 1u);
  EXPECT_GE(system_dpi(), 96u);
}

TEST(Environment, WindowsFoldersAreAbsoluteAndUnsetNamesAreAbsent) {
  for (const char* name : {"LOCALAPPDATA", "APPDATA", "TEMP", "SystemRoot"}) {
    auto value = get_env(name);
    ASSERT_TRUE(value) << name;
    EXPECT_TRUE(std::filesystem::path(*value).is_absolute()) << name << " = " << *value;
  }
  EXPECT_FALSE(get_env("VEXLO_CONFORMANCE_NEVER_SET"));
  EXPECT_TRUE(machine_root().is_absolute());
}

}  // namespace
}  // namespace vexlo
