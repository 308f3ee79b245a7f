/*
 * Supplies a base fixture whose simulated machine and log both live in one temporary folder. SetUp
 * names the machine's folder in the environment before it resets the machine, so a derived class
 * that overrides SetUp has to call this one first.
 */
#pragma once
// A fresh simulated machine root (registry, Windows folders, task files) with the log written to it,
// and a standard, non-elevated user; everything is undone when the fixture ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "app/scoped_test_env.hpp"
#include "platform/env.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/token_sim.hpp"

namespace vexlo::test {

class SimMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("VEXLO_SIM_ROOT", (root_.path() / "machine").string());
    for (const char* name : {"SystemRoot", "WINDIR", "windir", "LOCALAPPDATA", "APPDATA", "TEMP", "USERPROFILE",
                             "ProgramData", "PUBLIC", "PORTABLE_EXECUTABLE_FILE", "VEXLO_PORTABLE_DIR",
                             "PORTABLE_EXECUTABLE_DIR", "VEXLO_LEGACY_CLEANUP_DRY_RUN"})
      env_.unset(name);
    sim::set_token_state({});
    sim::reset_machine();
    std::filesystem::create_directories(root_.path() / "logs");
    reset_log_dir_for_tests();
    set_log_dir(root_.path() / "logs");
  }
  void TearDown() override {
    sim::set_token_state({});
    reset_log_dir_for_tests();
  }

  std::filesystem::path machine() const { return root_.path() / "machine"; }
  // The variable must be set at the time of the call, since the result is dereferenced directly.
  std::filesystem::path env_folder(const std::string& name) const { return *platform::get_env(name); }
  std::string log_text() const {
    return testing_support::read_file_text(root_.path() / "logs" / ("app-" + today_date_string() + ".log"));
  }
  std::vector<std::string> started_command_lines() const {
    std::vector<std::string> out;
    // Held in a local because the loop walks a reference into it; a temporary could be gone before
    // the first pass.
    const sim::Json state = sim::machine_state();
    for (const auto& p : state["processes"]) out.push_back(p["command_line"].get<std::string>());
    return out;
  }

  // Declared before env_ and so destroyed after it: the folder outlives the environment settings
  // that point into it.
  testing_support::TempFolder root_;
  testing_support::ScopedEnv env_;
};

}  // namespace vexlo::test
