/*
 * Points the logger at the application's log folder once the base fixture has built it, and resets
 * the logger before that application is torn down.
 */
#pragma once
// The clipboard tests' running application, with the log folder set inside its data folder.
#include <fstream>
#include <string>

#include "core/log.hpp"
#include "clipboard/clipboard_fixture.hpp"

namespace vexlo::test {

inline void write_bytes(const std::filesystem::path& path, std::size_t size, char fill = 'x') {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

class DiagnosticsApp : public ClipboardApp {
 protected:
  void SetUp() override {
    ClipboardApp::SetUp();
    std::filesystem::create_directories(state().logs_dir);
    reset_log_dir_for_tests();
    set_log_dir(state().logs_dir);
  }
  void TearDown() override {
    reset_log_dir_for_tests();
    ClipboardApp::TearDown();
  }

  // Consumes the queue: a second call does not return the same events. It ends at the first 200 ms
  // without an event, so each call takes at least that long.
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    while (auto e = events_->pop(std::chrono::milliseconds(200))) out.push_back(e->name);
    return out;
  }
};

}  // namespace vexlo::test
