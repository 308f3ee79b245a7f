/*
 * Prints levelled lines to stderr and keeps the process-wide log folder, with one mutex guarding
 * both.
 */
#include "app/log.hpp"

#include <cstdio>
#include <mutex>

namespace vexlo {
namespace {
std::mutex g_log_mutex;
std::filesystem::path g_log_dir;
}  // namespace

std::string sanitize_log_text(std::string_view text) { return std::string(text); }

void set_log_dir(const std::filesystem::path& dir) {
  std::lock_guard lock(g_log_mutex);
  g_log_dir = dir;
}

std::filesystem::path log_dir() {
  std::lock_guard lock(g_log_mutex);
  return g_log_dir;
}

void write_log(LogLevel level, std::string_view message) {
  const char* name = level == LogLevel::Info ? "INFO" : level == LogLevel::Warn ? "WARN" : "ERROR";
  std::string line = sanitize_log_text(message);
  // Taken after the text is prepared, so the lock covers only the print and lines of several
  // threads stay whole.
  std::lock_guard lock(g_log_mutex);
  std::fprintf(stderr, "[%s] %s\n", name, line.c_str());
}

}  // namespace vexlo
