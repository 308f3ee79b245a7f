/*
 * Finds a page's file in a table built into the program, decides from a request's Accept-Encoding
 * text whether brotli may be sent, and unpacks brotli data for when it may not. The three entry
 * points share no state and can be called in any order. Failures come back as a null pointer,
 * false or an error text.
 */
#include "framework/bridge/asset_files.hpp"

#include <brotli/decode.h>

#include <array>
#include <cctype>
#include <memory>

namespace vexlo::fw::bridge {
namespace {

// The casts matter here and in the helpers below: a negative char passed to the ctype functions is
// undefined behaviour.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "q=0", "q=0.0", "q=0.000" refuse the coding.
bool quality_zero(std::string_view params) {
  while (!params.empty()) {
    auto end = params.find(';');
    std::string_view param = trim(params.substr(0, end));
    params = end == std::string_view::npos ? std::string_view{} : params.substr(end + 1);
    // Other parameters are skipped, so "level=1;q=0" still reaches its q; the first q found
    // decides.
    if (param.size() < 2 || std::tolower(static_cast<unsigned char>(param[0])) != 'q' || param[1] != '=') continue;
    std::string_view value = param.substr(2);
    if (value.empty() || value[0] != '0') return false;
    for (char c : value.substr(1)) {
      // "0.5" stops at the 5 and counts as accepted.
      if (c != '.' && c != '0') return false;
    }
    return true;
  }
  return false;
}

}  // namespace

// The result points into the caller's span and must not outlive its array. Paths match exactly,
// including case.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const auto& asset : assets) {
    if (asset.path && path == asset.path) return &asset;
  }
  return nullptr;
}

bool accepts_brotli(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    auto end = accept_encoding.find(',');
    std::string_view item = trim(accept_encoding.substr(0, end));
    accept_encoding = end == std::string_view::npos ? std::string_view{} : accept_encoding.substr(end + 1);
    auto semi = item.find(';');
    std::string_view coding = trim(item.substr(0, semi));
    // Only an explicit "br" counts; "*" does not. For "gzip, br;q=0" the second item decides,
    // giving false.
    if (!iequals(coding, "br")) continue;
    return semi == std::string_view::npos || !quality_zero(item.substr(semi + 1));
  }
  return false;
}

std::expected<std::string, std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::unexpected("brotli decoder unavailable");
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  for (;;) {
    std::size_t avail_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    auto result =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    // All input was supplied up front, so a request for more means truncated data and fails like
    // corruption.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::unexpected("corrupt embedded asset");
  }
}

}  // namespace vexlo::fw::bridge
