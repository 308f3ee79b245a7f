#pragma once
// A running application (main panel, AppState over a fresh database) whose data protection keys live
// in a profile folder of the test's own.
#include <optional>
#include <string>

#include "app/dispatch.hpp"
#include "app/scoped_test_env.hpp"
#include "clipboard/clipboard_fixture.hpp"
#include "platform/sim/dpapi_sim.hpp"

namespace vexlo::test {

class VaultApp : public ClipboardApp {
 protected:
  void SetUp() override {
    env_.set("APPDATA", (profile_.path() / "AppData" / "Roaming").string());
    sim::reset_dpapi();
    ClipboardApp::SetUp();
  }
  void TearDown() override {
    ClipboardApp::TearDown();
    sim::reset_dpapi();
  }

  CommandResult call(const std::string& name, const nlohmann::json& payload = nlohmann::json::object()) {
    return run_command(*find_command(name), payload, CommandContext{app(), "passwords"});
  }
  // Saves an entry and gives its id.
  std::int64_t save(nlohmann::json input) {
    auto saved = call("save_password_entry", {{"input", std::move(input)}});
    EXPECT_TRUE(saved) << saved.error();
    return saved ? (*saved)["id"].get<std::int64_t>() : 0;
  }
  std::int64_t last_used_at(std::int64_t id) {
    return query_i64(db(), "SELECT last_used_at FROM password_entries WHERE id = " + std::to_string(id));
  }

  testing_support::TempFolder profile_;
  testing_support::ScopedEnv env_;
};

}  // namespace vexlo::test
