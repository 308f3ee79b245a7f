#pragma once
// A framework application whose event loop runs on a thread of the test. Stopping it (or destroying
// it) sets AppState's `quitting` when one is managed, so background loops end, then asks the loop to
// exit and joins it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "app/dispatch.hpp"
#include "core/state.hpp"
#include "framework/app.hpp"

namespace vexlo::test {

class RunningApp {
 public:
  explicit RunningApp(std::string identifier, fw::Builder builder = fw::Builder(),
                      fw::RunEventHandler handler = nullptr) {
    fw::AppConfig config;
    config.identifier = std::move(identifier);
    config.start_bridge = false;
    auto app = builder.build(config);
    EXPECT_TRUE(app.has_value());
    app_.emplace(std::move(*app));
    handle_ = app_->handle();
    exit_code_ = code_.get_future();
    thread_ = std::thread([this, handler] { code_.set_value(app_->run(handler)); });
    drain();  // the loop runs once a queued task comes back
  }
  ~RunningApp() { stop(); }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  const fw::AppHandle& handle() const { return handle_; }
  // Lets queued UI work (window events, posted tasks) run.
  void drain() const { handle_.run_on_ui_and_wait([] {}); }

  // Waits for the loop to end on its own; its exit code, or -1 when it did not end within 5 s.
  int wait_exit() {
    if (exit_code_.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return -1;
    thread_.join();
    return exit_code_.get();
  }

  void stop() {
    if (!thread_.joinable()) return;
    if (auto state = handle_.try_state<AppState>()) state->quitting.store(true);
    handle_.exit(0);
    thread_.join();
  }

 private:
  std::optional<fw::App> app_;
  fw::AppHandle handle_;
  std::promise<int> code_;
  std::future<int> exit_code_;
  std::thread thread_;
};

// Runs a bound command the way its dispatcher task does, as the window `window`.
inline CommandResult run_bound_command(const fw::AppHandle& app, std::string_view name,
                                       const nlohmann::json& payload, const std::string& window = "main") {
  const CommandEntry* entry = find_command(name);
  EXPECT_NE(entry, nullptr) << name;
  if (entry == nullptr) return std::unexpected(std::string("unbound"));
  return run_command(*entry, payload, CommandContext{app, window});
}

}  // namespace vexlo::test
