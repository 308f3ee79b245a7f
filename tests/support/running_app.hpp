#pragma once
// A framework application whose event loop runs on a thread of the test. The application is built on
// that thread too: it must run on the thread that built it (on Windows a window belongs to the thread
// that made it, and only that thread's queue hears what is posted to it). Stopping it (or destroying it)
// sets AppState's `quitting` when one is managed, so background loops end, then asks the loop to exit
// and joins it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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

class AppLoop {
 public:
  // `before_run` runs on the loop's thread once the application is built, before its loop starts (the
  // state a test manages, say).
  using BeforeRun = std::function<void(const fw::AppHandle&)>;

  AppLoop(fw::Builder builder, fw::AppConfig config, fw::RunEventHandler handler = nullptr,
          BeforeRun before_run = nullptr) {
    auto built = built_.get_future();
    thread_ = std::thread([this, builder = std::move(builder), config = std::move(config),
                           handler = std::move(handler), before_run = std::move(before_run)]() mutable {
      auto app = builder.build(std::move(config));
      if (!app) {
        ADD_FAILURE() << "the application was not built: " << app.error();
        built_.set_value(fw::AppHandle());
        code_.set_value(-1);
        return;
      }
      if (before_run) before_run(app->handle());
      built_.set_value(app->handle());
      code_.set_value(app->run(std::move(handler)));
    });
    handle_ = built.get();
    if (handle_) drain();  // the loop runs once a queued task comes back
  }
  ~AppLoop() { stop(); }  // a held-back exit passes (quitting), so that the loop ends
  AppLoop(const AppLoop&) = delete;
  AppLoop& operator=(const AppLoop&) = delete;

  const fw::AppHandle& handle() const { return handle_; }
  // Lets queued UI work (window events, posted tasks) run.
  void drain() const { handle_.run_on_ui_and_wait([] {}); }

  // Waits for the loop to end on its own; its exit code, or none when it did not end within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (exit_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    if (thread_.joinable()) thread_.join();
    return exit_.get();
  }
  bool loop_running() const { return exit_.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }

  void stop() {
    if (!thread_.joinable()) return;
    if (handle_) {
      if (auto state = handle_.try_state<AppState>()) state->quitting.store(true);
      handle_.exit(0);
    }
    thread_.join();
  }

 private:
  std::promise<fw::AppHandle> built_;
  std::promise<int> code_;
  std::shared_future<int> exit_ = code_.get_future().share();
  fw::AppHandle handle_;
  std::thread thread_;
};

inline fw::AppConfig test_app_config(std::string identifier) {
  fw::AppConfig config;
  config.identifier = std::move(identifier);
  config.start_bridge = false;
  return config;
}

// A builder whose commands go through the program's dispatcher.
inline fw::Builder dispatching_builder() {
  fw::Builder builder;
  builder.invoke_handler(dispatch_command);
  return builder;
}

class RunningApp : public AppLoop {
 public:
  explicit RunningApp(std::string identifier, fw::Builder builder = fw::Builder(),
                      fw::RunEventHandler handler = nullptr)
      : AppLoop(std::move(builder), test_app_config(std::move(identifier)), std::move(handler)) {}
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
