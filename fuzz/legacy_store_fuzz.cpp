// An earlier edition's clipboard-data.json imported into a real database: any file gives a result or
// an error, never a crash, and a failed import leaves the database as it was.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "legacy/json_import.hpp"
#include "storage/schema.hpp"
#include "util/text_case.hpp"
#include "support/fuzz_env.hpp"

namespace {

constexpr const char* kTables[] = {"clipboard_history", "favorite_groups", "note_folders", "notes",
                                   "snippet_groups", "snippets"};

std::int64_t row_count(vexlo::Database& db) {
  std::int64_t total = 0;
  for (const char* table : kTables) {
    auto stmt = db.prepare_cached(std::string("SELECT COUNT(*) FROM ") + table);
    vexlo::fuzz::check(stmt && stmt->step().value_or(false), "count query failed");
    total += sqlite3_column_int64(stmt->handle(), 0);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vexlo::fuzz::check;
  static const std::filesystem::path store = vexlo::fuzz::scratch_dir() / "old";
  static vexlo::Database db = [] {
    std::filesystem::create_directories(store / "images");
    std::filesystem::create_directories(vexlo::fuzz::scratch_dir() / "data");
    // One image the store may name, so that the file-reading path runs too.
    static const std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    vexlo::fuzz::write_file(store / "images" / "a.png", kPng);
    auto opened = vexlo::open_database(vexlo::fuzz::scratch_dir() / "data");
    if (!opened) vexlo::fuzz::fail(opened.error());
    return std::move(*opened);
  }();
  vexlo::fuzz::write_file(store / vexlo::kLegacyStoreFile, {data, size});
  auto imported = vexlo::import_legacy_json_store(db, store);
  if (!imported) check(row_count(db) == 0, "a failed import left rows behind");
  auto previews = db.prepare_cached("SELECT preview FROM clipboard_history");
  check(previews.has_value(), "preview query failed");
  while (previews->step().value_or(false)) {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(previews->handle(), 0));
    check(vexlo::is_valid_utf8(text ? text : ""), "an imported preview is not valid UTF-8");
  }
  for (const char* table : kTables) {
    auto cleared = db.execute_batch(std::string("DELETE FROM ") + table);
    check(cleared.has_value(), "cannot clear the database");
  }
  return 0;
}
