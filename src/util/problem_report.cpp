/*
 * Keeps one program-wide reporter behind a mutex and passes problem texts to it, dropping them
 * while none is set.
 */
#include "util/problem_report.hpp"

#include <mutex>

namespace vexlo {
namespace {

std::mutex g_mutex;
ProblemReporter& reporter_slot() {
  static ProblemReporter reporter;
  return reporter;
}

}  // namespace

void set_problem_reporter(ProblemReporter reporter) {
  std::lock_guard lock(g_mutex);
  reporter_slot() = std::move(reporter);
}

void report_problem(const std::string& text) {
  ProblemReporter reporter;
  {
    std::lock_guard lock(g_mutex);
    // Copied under the lock but called outside it, so a reporter may set another without deadlock.
    reporter = reporter_slot();
  }
  if (reporter) reporter(text);
}

}  // namespace vexlo
