#pragma once
// A running framework application with the main panel, AppState over a fresh database and the
// simulated clipboard and keyboard reset; events to the main window are collected.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/state.hpp"
#include "clipboard_test_support.hpp"
#include "framework/app.hpp"
#include "framework/app_inner.hpp"
#include "platform/clipboard.hpp"
#include "platform/sim/clipboard_sim.hpp"
#include "storage/rows.hpp"
#include "storage/storage_fixture.hpp"
#include "support/running_app.hpp"

namespace vexlo::test {

class ClipboardApp : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset_clipboard();
    sim::reset_input();
    running_.emplace("test.vexlo.clipboard");
    handle_ = running_->handle();
    auto main = handle_.build_window({.label = "main", .url = "index.html", .title = "Vexlo", .size = {400, 600},
                                      .visible = false});
    ASSERT_TRUE(main.has_value());
    main_ = *main;
    state_ = std::make_shared<AppState>(dir_.path());
    state_->db.unsafe_value() = open_or_fail(dir_.path());
    ASSERT_TRUE(handle_.manage(state_));
    events_ = handle_.inner()->attach_page("main");
  }

  void TearDown() override {
    running_.reset();
    sim::reset_clipboard();
    sim::reset_input();
  }

  Database& db() { return state_->db.unsafe_value(); }
  AppState& state() { return *state_; }
  const fw::AppHandle& app() const { return handle_; }

  // The payloads of the named event queued since the last call (other events are dropped).
  std::vector<nlohmann::json> events(const std::string& name) {
    std::vector<nlohmann::json> out;
    while (auto e = events_->pop(std::chrono::milliseconds(0)))
      if (e->name == name) out.push_back(nlohmann::json::parse(e->data()));
    return out;
  }

  std::vector<std::string> history_contents() {
    return query_texts(db(), "SELECT content FROM clipboard_history ORDER BY is_pinned DESC, created_at DESC, id DESC");
  }

  TempDir dir_;
  std::optional<RunningApp> running_;
  fw::AppHandle handle_;
  fw::WindowPtr main_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<fw::PageChannel> events_;
};

}  // namespace vexlo::test
