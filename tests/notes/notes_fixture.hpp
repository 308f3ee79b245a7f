/*
 * Gives the notes tests an application to send commands to and helpers that state the expected
 * outcome. A command goes through call(), and ok() and error() wrap it for the two results. Events
 * travel the other way, into a channel for each window, and events() reads them from there.
 */
#pragma once
// A running framework application with the main and notes windows (events of both collected) and
// AppState over a fresh database; commands are run as the dispatcher runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "app/dispatch.hpp"
#include "core/state.hpp"
#include "framework/app.hpp"
#include "framework/app_inner.hpp"
#include "storage/storage_fixture.hpp"
#include "support/running_app.hpp"

namespace vexlo::test {

class NotesApp : public ::testing::Test {
 protected:
  // The database is opened and put into the state before manage() passes the state to the
  // application, so a command cannot meet a state without one.
  void SetUp() override {
    running_.emplace("test.vexlo.notes");
    handle_ = running_->handle();
    for (const char* label : {"main", "notes"}) {
      auto window = handle_.build_window({.label = label, .url = "index.html", .title = "Vexlo", .size = {400, 600},
                                          .visible = false});
      ASSERT_TRUE(window.has_value());
    }
    state_ = std::make_shared<AppState>(dir_.path());
    state_->db.unsafe_value() = open_or_fail(dir_.path());
    ASSERT_TRUE(handle_.manage(state_));
    pages_["main"] = handle_.inner()->attach_page("main");
    pages_["notes"] = handle_.inner()->attach_page("notes");
  }

  void TearDown() override { running_.reset(); }

  Database& db() { return state_->db.unsafe_value(); }

  CommandResult call(std::string_view name, const nlohmann::json& payload, const std::string& window = "main") {
    return run_bound_command(handle_, name, payload, window);
  }
  // A failure is recorded and null returned, so a test that indexes or converts the result needs a
  // success first.
  nlohmann::json ok(std::string_view name, const nlohmann::json& payload = nlohmann::json::object(),
                    const std::string& window = "main") {
    auto result = call(name, payload, window);
    EXPECT_TRUE(result.has_value()) << name << ": " << (result ? "" : result.error());
    return result ? nlohmann::json::parse(result->dump()) : nlohmann::json();
  }
  // The counterpart of ok(): an unexpected success fails the test and gives an empty message.
  std::string error(std::string_view name, const nlohmann::json& payload, const std::string& window = "main") {
    auto result = call(name, payload, window);
    EXPECT_FALSE(result.has_value()) << name << " " << payload.dump();
    return result ? std::string() : result.error();
  }

  // How many times each window got the event since the last call.
  int events(const std::string& window, const std::string& name) {
    int count = 0;
    while (auto e = pages_[window]->pop(std::chrono::milliseconds(0)))
      if (e->name == name) ++count;
    return count;
  }

  // Destroyed last because it is declared first, so the directory outlives the database opened
  // inside it.
  TempDir dir_;
  std::optional<RunningApp> running_;
  fw::AppHandle handle_;
  std::shared_ptr<AppState> state_;
  std::map<std::string, std::shared_ptr<fw::PageChannel>> pages_;
};

}  // namespace vexlo::test
