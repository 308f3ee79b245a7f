#pragma once
// The first column of a one-row query, for checks on what an import left in the database.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/scoped_test_env.hpp"
#include "storage/schema.hpp"

namespace vexlo::test {

// A current database, freshly created in "<temp>/current", for one test.
class LegacyDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(temp_.path() / "current");
    auto opened = open_database(temp_.path() / "current");
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
  }
  testing_support::TempFolder temp_;
  Database db_;
};

inline std::int64_t query_int(Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  if (!stmt) return -1;
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << sql;
  return row && *row ? sqlite3_column_int64(stmt->handle(), 0) : -1;
}

inline std::string query_text(Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  if (!stmt) return "<error>";
  auto row = stmt->step();
  if (!row || !*row || sqlite3_column_type(stmt->handle(), 0) == SQLITE_NULL) return "<null>";
  return reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 0));
}

}  // namespace vexlo::test
