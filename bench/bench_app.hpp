#pragma once
// A running application with the main panel and AppState over the database of a folder: a fresh
// temporary one (removed at the end), or a given one that is kept.
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "core/state.hpp"
#include "framework/app.hpp"
#include "framework/app_inner.hpp"
#include "storage/schema.hpp"
#include "util/path_text.hpp"

namespace vexlo::bench {

class BenchApp {
 public:
  explicit BenchApp(std::optional<std::filesystem::path> dir = std::nullopt) : owns_dir_(!dir) {
    namespace fs = std::filesystem;
    dir_ = dir ? *dir : fs::temp_directory_path() / ("vexlo-bench-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
    fw::AppConfig config;
    config.identifier = "bench.vexlo.clipboard";
    config.start_bridge = false;
    // The application runs on the thread that built it.
    std::promise<fw::AppHandle> built;
    auto handle = built.get_future();
    loop_ = std::thread([this, config = std::move(config), built = std::move(built)]() mutable {
      app_.emplace(std::move(*fw::Builder().build(std::move(config))));
      built.set_value(app_->handle());
      app_->run(nullptr);
    });
    handle_ = handle.get();
    handle_.run_on_ui_and_wait([] {});
    (void)handle_.build_window({.label = "main", .url = "index.html", .title = "Vexlo", .visible = false});
    state_ = std::make_shared<AppState>(dir_);
    state_->db.unsafe_value() = std::move(*open_database(dir_));
    // Searches read on a connection of their own, as in the program.
    if (auto search = open_search_connection(path_to_utf8(dir_ / "clipboard.db"))) state_->search_db.unsafe_value() = std::move(*search);
    handle_.manage(state_);
    events_ = handle_.inner()->attach_page("main");
  }
  ~BenchApp() {
    state_->quitting.store(true);
    handle_.exit(0);
    loop_.join();
    std::error_code ec;
    if (owns_dir_) std::filesystem::remove_all(dir_, ec);
  }
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;

  const fw::AppHandle& app() const { return handle_; }
  AppState& state() { return *state_; }
  fw::PageChannel& events() { return *events_; }

 private:
  bool owns_dir_;
  std::filesystem::path dir_;
  std::optional<fw::App> app_;
  fw::AppHandle handle_;
  std::thread loop_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<fw::PageChannel> events_;
};

}  // namespace vexlo::bench
