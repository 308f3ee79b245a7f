#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/scoped_test_env.hpp"
#include "platform/sim/dpapi_sim.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/token_sim.hpp"
#include "vault/field_crypto.hpp"

namespace vexlo {
namespace {

const std::string kUser = sim::TokenState{}.sid;

void log_on(const std::string& sid) {
  auto token = sim::token_state();
  token.sid = sid;
  sim::set_token_state(token);
}

class SimulatedDpapi : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("APPDATA", (profile_.path() / "Roaming").string());
    sim::reset_dpapi();
  }
  void TearDown() override {
    sim::reset_dpapi();
    log_on(kUser);
  }
  testing_support::TempFolder profile_;
  testing_support::ScopedEnv env_;
};

TEST_F(SimulatedDpapi, EmptyTextsMakeNoCall) {
  // Empty in, empty out, even while the system would fail.
  sim::set_dpapi_failure(5);
  EXPECT_EQ(dpapi_encrypt_text("")->size(), 0u);
  EXPECT_EQ(*dpapi_decrypt_text({}), "");
}

TEST_F(SimulatedDpapi, TheKeyIsMadeOnceInTheUsersProfileAndOnlyTheOwnerCanReadIt) {
  auto first = dpapi_encrypt_text("a");
  ASSERT_TRUE(first);
  const auto key = sim::dpapi_key_path();
  EXPECT_EQ(key.parent_path(), profile_.path() / "Roaming" / "Microsoft" / "Protect" / kUser);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Later protections reuse the key, so the first value still opens.
  ASSERT_TRUE(dpapi_encrypt_text("b"));
  EXPECT_EQ(*dpapi_decrypt_text(*first), "a");
}

TEST_F(SimulatedDpapi, AnotherAccountCannotUnprotect) {
  auto blob = dpapi_encrypt_text("mine");
  ASSERT_TRUE(blob);
  log_on("S-1-5-21-1000-1000-1000-1002");
  // Before and after the other account has a key of its own.
  EXPECT_EQ(dpapi_decrypt_text(*blob).error(), "无法解密密码数据：当前 Windows 用户无权访问");
  ASSERT_TRUE(dpapi_encrypt_text("theirs"));
  EXPECT_EQ(dpapi_decrypt_text(*blob).error(), "无法解密密码数据：当前 Windows 用户无权访问");
  log_on(kUser);
  EXPECT_EQ(*dpapi_decrypt_text(*blob), "mine");
}

TEST_F(SimulatedDpapi, FailuresCarryTheSystemsMessageOrTheFixedTexts) {
  // A damaged key is refused, never replaced.
  ASSERT_TRUE(dpapi_encrypt_text("x"));
  {
    std::ofstream(sim::dpapi_key_path(), std::ios::binary | std::ios::trunc) << "short";
  }
  EXPECT_EQ(dpapi_encrypt_text("x").error(), "无法加密密码数据: 在指定状态中使用的项无效。");
  EXPECT_EQ(testing_support::read_file_text(sim::dpapi_key_path()), "short");

  sim::set_dpapi_failure(5);
  EXPECT_EQ(dpapi_encrypt_text("x").error(), "无法加密密码数据: 拒绝访问。");
  sim::set_dpapi_failure(4242);
  EXPECT_EQ(dpapi_encrypt_text("x").error(), "无法加密密码数据: 0x80071092");
  sim::set_dpapi_failure(std::nullopt);
}

TEST_F(SimulatedDpapi, SimControlInjectsFailuresAndTheTokensUserOwnsTheKey) {
  ASSERT_TRUE(sim::run_sim_op("dpapi", {{"fail", 5}}));
  EXPECT_EQ(sim::machine_state()["dpapi"], (nlohmann::json{{"failure", 5}}));
  EXPECT_FALSE(dpapi_encrypt_text("x"));
  EXPECT_FALSE(sim::run_sim_op("dpapi", {{"fail", "x"}}));
  ASSERT_TRUE(sim::run_sim_op("dpapi", {{"fail", nullptr}}));
  ASSERT_TRUE(sim::run_sim_op("elevation", {{"sid", "S-1-5-21-7-7-7-1005"}}));
  ASSERT_TRUE(dpapi_encrypt_text("x"));
  EXPECT_TRUE(std::filesystem::exists(profile_.path() / "Roaming" / "Microsoft" / "Protect" / "S-1-5-21-7-7-7-1005"));
  // A name that is no SID never becomes a path.
  log_on("../../escape");
  EXPECT_FALSE(dpapi_encrypt_text("x"));
  EXPECT_FALSE(std::filesystem::exists(profile_.path() / "escape"));
}

}  // namespace
}  // namespace vexlo
