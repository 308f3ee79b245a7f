/*
 * Accepts an installer only if it is signed with the release key and its signed file name carries
 * the expected version. The file's hash is checked against the first signature, then a second
 * signature is checked over the first one plus the trusted comment. The file name is read from
 * that comment only after both hold, so it comes from the signer. The key is the built-in one
 * unless a test key is set, and a mutex guards that override.
 */
#include "updater/signature.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

#include "updater/manifest.hpp"
#include "updater/version.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

// Set by the build together with the default update address; without it no package verifies.
#ifndef VEXLO_UPDATE_PUBLIC_KEY
#define VEXLO_UPDATE_PUBLIC_KEY ""
#endif

namespace vexlo {

namespace {

constexpr std::string_view kBadFormat = "更新包签名格式无效";
constexpr std::string_view kBadSignature = "更新包签名校验失败，已阻止安装";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::mutex g_key_mutex;
std::string g_test_key;

struct MinisignSignature {
  std::vector<std::uint8_t> sig_line;  // algorithm (2) + key id (8) + signature (64)
  std::string trusted_comment;
  std::vector<std::uint8_t> global_sig;  // 64
};

// The returned views point into the text, which must outlive them. A final newline adds no empty
// line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::optional<MinisignSignature> parse_signature_file(std::string_view text) {
  auto lines = split_lines(text);
  // The four lines are a comment, the signature, the trusted comment and the global signature;
  // further lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix))
    return std::nullopt;
  auto sig = base64_decode(trim_white_space(lines[1]));
  auto global = base64_decode(trim_white_space(lines[3]));
  // Exact lengths make the fixed offsets used later valid: 74 is 2 + 8 + 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::nullopt;
  return MinisignSignature{std::move(*sig), std::string(lines[2].substr(kTrustedPrefix.size())), std::move(*global)};
}

// The signer's tool writes "timestamp:<n>\tfile:<name>\thashed" by default: the name ends at a tab.
std::string signed_file_name(std::string_view trusted_comment) {
  // The last "file:" counts, and folders are dropped: "file:out/App_1.2.0_x64-setup.exe" gives
  // "App_1.2.0_x64-setup.exe".
  std::size_t at = trusted_comment.rfind("file:");
  if (at == std::string_view::npos) return {};
  std::string_view rest = trusted_comment.substr(at + 5);
  std::string name = trim_white_space(rest.substr(0, rest.find('\t')));
  std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

std::string update_public_key() {
  std::lock_guard lock(g_key_mutex);
  return g_test_key.empty() ? std::string(VEXLO_UPDATE_PUBLIC_KEY) : g_test_key;
}

void set_update_public_key_for_tests(std::string key) {
  std::lock_guard lock(g_key_mutex);
  g_test_key = std::move(key);
}

std::expected<void, std::string> verify_update_signature(const std::filesystem::path& file,
                                                         std::string_view signature_field,
                                                         std::string_view expected_version) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("读取更新包失败: " + std::string(std::strerror(errno)));
  // The whole file is held in memory, so the bytes hashed below are the ones read here.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::string("读取更新包失败: 读取文件出错"));

  std::string field = trim_white_space(signature_field);
  std::size_t b = 0, e = field.size();
  while (b < e && field[b] == '"') ++b;
  while (e > b && field[e - 1] == '"') --e;
  field = field.substr(b, e - b);
  if (field.empty()) return std::unexpected(std::string("更新包缺少数字签名，已阻止安装；请确认更新地址指向官方发布源"));

  auto key = base64_decode(update_public_key());
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key; other lengths must stop
  // here, before the key is read at offset 10.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return std::unexpected(std::string("更新签名公钥无效"));

  auto decoded = decode_signature_field(field);
  if (!decoded) return std::unexpected(std::string(kBadFormat));
  auto sig = parse_signature_file(*decoded);
  if (!sig) return std::unexpected(std::string(kBadFormat));

  // A return of 1 means libsodium was already initialised, so only negative values are failures.
  if (sodium_init() < 0) return std::unexpected(std::string(kBadSignature));
  const std::uint8_t* sig_bytes = sig->sig_line.data() + 10;
  const std::uint8_t* public_key = key->data() + 10;
  // Only the prehashed form ("ED"): the legacy form signs the raw file.
  bool ok = sig->sig_line[0] == 'E' && sig->sig_line[1] == 'D' &&
            std::memcmp(sig->sig_line.data() + 2, key->data() + 2, 8) == 0;
  if (ok) {
    // Minisign's prehashed form signs the unkeyed 64-byte BLAKE2b hash, so the digest size must
    // stay at the maximum.
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, bytes.data(), bytes.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, public_key) == 0;
  }
  if (ok) {
    // The second signature covers the 64 signature bytes followed by the comment without its
    // prefix, which ties the comment to this file.
    std::vector<std::uint8_t> global_input(sig_bytes, sig_bytes + 64);
    global_input.insert(global_input.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    ok = crypto_sign_verify_detached(sig->global_sig.data(), global_input.data(), global_input.size(), public_key) == 0;
  }
  if (!ok) return std::unexpected(std::string(kBadSignature));

  std::string name = signed_file_name(sig->trusted_comment);
  // The underscores stop partial matches: "_1.2.0_" is not found in "App_11.2.0_x64-setup.exe".
  // This check keeps a validly signed older installer from being offered under a newer version
  // number.
  std::string marker = "_" + std::string(expected_version) + "_";
  if (!is_valid_semver(expected_version) || name.find(marker) == std::string::npos ||
      !ascii_lower(name).ends_with("-setup.exe"))
    return std::unexpected(std::string("更新包签名中的版本与更新清单不一致，已阻止安装"));
  return {};
}

}  // namespace vexlo
