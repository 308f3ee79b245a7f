// The minisign signature file of a downloaded package, as the manifest's base64 field carries it:
// every malformed or forged file is refused with a message, never accepted and never a crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "updater/signature.hpp"
#include "util/base64.hpp"
#include "support/fuzz_env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path package = [] {
    std::filesystem::path file = vexlo::fuzz::scratch_dir() / "Vexlo_2.1.1_x64-setup.exe";
    static const std::uint8_t kBytes[] = {'M', 'Z', 0, 1, 2, 3};
    vexlo::fuzz::write_file(file, kBytes);
    // The key id of the starting inputs' signer with another key: the checks run to the signature
    // itself, and no input can pass it.
    vexlo::set_update_public_key_for_tests("RWS0i7PU/GZtMZY9IVpP1a8Lo3lhWgb41DPmAxyssSwTApnEE4YZi+HP");
    return file;
  }();
  std::string_view text = vexlo::fuzz::as_text(data, size);
  auto encoded = vexlo::verify_update_signature(package, vexlo::base64_encode(text), "2.1.1");
  vexlo::fuzz::check(!encoded, "a forged signature file was accepted");
  auto raw = vexlo::verify_update_signature(package, text, "2.1.1");
  vexlo::fuzz::check(!raw, "a forged signature field was accepted");
  return 0;
}
