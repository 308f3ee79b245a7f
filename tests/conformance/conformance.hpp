#pragma once
// What the conformance cases share: a registry key of the run's own and the argument-echo program built
// next to the suite.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/registry.hpp"

namespace vexlo::conformance {

// An HKCU key path no other run uses (test programs share one registry under Wine); removed afterwards.
class ScratchKey {
 public:
  ScratchKey() {
    std::random_device rd;
    path_ = "Software\\Vexlo Conformance\\" + std::to_string(platform::current_process_id()) + "-" +
            std::to_string(rd());
  }
  ~ScratchKey() { platform::reg_delete_tree(platform::Hive::CurrentUser, path_); }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;
  const std::string& path() const { return path_; }
  std::string sub(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// The argument-echo program next to the suite's own executable.
inline std::filesystem::path argv_echo_path() {
  auto dir = platform::current_exe_path().parent_path();
#ifdef _WIN32
  return dir / "argv_echo.exe";
#else
  return dir / "argv_echo";
#endif
}

// The arguments an argument-echo run reported ("hex of UTF-8 bytes" lines).
inline std::vector<std::string> decode_echo(const std::string& output) {
  std::vector<std::string> args;
  std::string current;
  bool open = false;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i < output.size(); ++i) {
    char c = output[i];
    if (c == '\r') continue;
    if (c == '\n') {
      args.push_back(current);
      current.clear();
      open = false;
      continue;
    }
    open = true;
    if (i + 1 < output.size()) current.push_back(static_cast<char>(nibble(c) << 4 | nibble(output[++i])));
  }
  if (open) args.push_back(current);
  return args;
}

}  // namespace vexlo::conformance
