#pragma once
// Fresh temporary folders, environment overrides (both undo themselves) and file helpers for tests.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/env.hpp"
#include "util/path_text.hpp"
#endif

namespace vexlo::testing_support {

inline std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing parent folders first.
inline void write_file_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class TempFolder {
 public:
  TempFolder() {
    // A name nobody else holds: a folder is made only where none was (create_directory says so).
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto candidate = std::filesystem::temp_directory_path() / ("vexlo-test-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets or removes environment variables for the lifetime of the object. On Windows the process
// environment itself (what the program reads), in UTF-16.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
  }
  ScopedEnv& set(const std::string& name, const std::string& value) {
    remember(name);
    put(name, value);
    return *this;
  }
  ScopedEnv& unset(const std::string& name) {
    remember(name);
    put(name, std::nullopt);
    return *this;
  }

 private:
#ifdef _WIN32
  static std::wstring wide(const std::string& text) { return path_from_utf8(text).wstring(); }
  static std::optional<std::string> current(const std::string& name) { return platform::get_env(name); }
  static void put(const std::string& name, const std::optional<std::string>& value) {
    SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
  }
#else
  static std::optional<std::string> current(const std::string& name) {
    const char* old = ::getenv(name.c_str());
    return old ? std::optional<std::string>(old) : std::nullopt;
  }
  static void put(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
#endif
  void remember(const std::string& name) { saved_.emplace_back(name, current(name)); }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vexlo::testing_support
