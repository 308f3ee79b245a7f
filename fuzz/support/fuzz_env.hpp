#pragma once
// What every fuzz program shares: a private scratch folder for the run, which also holds the simulated
// machine, so that nothing a program writes reaches the user's own folders.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace vexlo::fuzz {

// Created on first use, removed when the program exits normally.
const std::filesystem::path& scratch_dir();

// Writes the bytes to the file, replacing it.
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops the run with a message when a property of the code under test does not hold; libFuzzer keeps
// the input that caused it.
[[noreturn]] void fail(std::string_view what);
inline void check(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

}  // namespace vexlo::fuzz
