// The other process's part of file_holder.hpp: runs only when a Holder started this program.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "storage/file_holder.hpp"
#include "storage/schema.hpp"

namespace vexlo::test {
namespace {

TEST(OtherProcess, HoldsTheFile) {
  const char* told = std::getenv(kHoldEnv);
  if (!told) GTEST_SKIP() << "started by Holder only";
  const std::string what = told;
  const std::string kind = what.substr(0, what.find(':'));
  const std::filesystem::path data = path_from_utf8(what.substr(what.find(':') + 1));
  Database held;
  bool holds = false;
  if (kind == "program") {
    if (auto opened = open_database(data)) held = std::move(*opened);
    holds = held.is_open();
  } else if (auto opened = Database::open(path_to_utf8(data / "clipboard.db"), SQLITE_OPEN_READWRITE)) {
    held = std::move(*opened);
    // The whole file waits for every other connection to let go (the program's are closed meanwhile).
    sqlite3_busy_timeout(held.handle(), kind == "whole" ? 20000 : 5000);
    const char* sql = kind == "write"   ? "BEGIN EXCLUSIVE; SELECT COUNT(*) FROM clipboard_history;"
                      : kind == "whole" ? "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                                          "SELECT COUNT(*) FROM clipboard_history; COMMIT;"
                      : kind == "read"  ? "BEGIN; SELECT COUNT(*) FROM clipboard_history;"
                                        : "SELECT COUNT(*) FROM clipboard_history;";
    holds = held.execute_batch_raw(sql).has_value();
  }
  const char said = holds ? 'y' : 'n';
  (void)!write(kReadyFd, &said, 1);
  char go = 0;
  (void)!read(kGoFd, &go, 1);
}

}  // namespace
}  // namespace vexlo::test
#endif
