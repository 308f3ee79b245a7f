// settings.json as the user or an older edition left it: reading never fails, and what it reads is
// written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/settings.hpp"
#include "support/fuzz_env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vexlo::fuzz::check;
  static const std::filesystem::path folder = vexlo::fuzz::scratch_dir() / "settings";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = vexlo::settings_file_path(folder);
  vexlo::fuzz::write_file(file, {data, size});

  vexlo::AppSettings loaded = vexlo::load_settings(file);
  auto text = vexlo::settings_file_text(loaded);
  check(text.has_value(), "loaded settings cannot be written");
  vexlo::fuzz::write_file(file, {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()});
  check(vexlo::load_settings(file) == loaded, "written settings read back differently");
  return 0;
}
