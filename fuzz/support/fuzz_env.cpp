/*
 * Gives a fuzz program one private folder per process, made on the first call to scratch_dir, and
 * points the simulated machine at it through environment variables. Code that reads those
 * variables therefore has to run after that call. Failures here end in fail, which aborts the
 * process.
 */
#include "support/fuzz_env.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace vexlo::fuzz {

namespace {

std::filesystem::path make_scratch_dir() {
  // Memory-backed when the machine has it: the settings and database writes sync every file.
  std::error_code ec;
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
  std::string pattern = (base / "vexlo-fuzz-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real name only after this
  // call.
  if (!mkdtemp(pattern.data())) fail("cannot create the scratch folder");
  std::filesystem::path dir = pattern;
  std::filesystem::create_directories(dir / "machine");
  setenv("VEXLO_SIM_ROOT", (dir / "machine").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir(), ignored);
  });
  return dir;
}

}  // namespace

const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = make_scratch_dir();
  return dir;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path.string());
}

void fail(std::string_view what) {
  // A string_view need not end in a 0 byte, so its length is passed along.
  std::fprintf(stderr, "fuzz property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace vexlo::fuzz
