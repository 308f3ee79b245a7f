/*
 * Streams an update package to a temporary file and decides whether it may be installed. The bytes
 * are counted, written and hashed as they arrive; afterwards the digest and then the signature
 * must match before the path is recorded in the updater state. Until that moment a guard owns the
 * file and deletes it on each early return. A requested installation is then started on another
 * thread.
 */
#include "updater/download.hpp"

#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/state.hpp"
#include "platform/process.hpp"
#include "updater/check.hpp"
#include "updater/http_client.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/signature.hpp"
#include "updater/updater_clock.hpp"
#include "util/base64.hpp"
#include "util/open_file.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

// Deletes the file unless disarmed.
struct FileGuard {
  explicit FileGuard(std::filesystem::path p) : path(std::move(p)) {}
  // Two guards on one path would both delete it, so copying is barred.
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  std::filesystem::path path;
  // Cleared once the updater state has taken over the file.
  bool armed = true;
  ~FileGuard() {
    if (!armed) return;
    std::error_code ec;
    // The error_code form keeps a failed deletion from throwing out of the destructor.
    std::filesystem::remove(path, ec);
  }
};

std::string to_hex(const unsigned char (&digest)[64]) {
  // 64 bytes make 128 hex digits, and sodium also writes a terminating NUL, which is dropped
  // below.
  std::string hex(129, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest, 64);
  hex.pop_back();
  return hex;
}

}  // namespace

std::uint64_t parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t total = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. For 18446744073709551616 the total is
    // 1844674407370955161 when the last digit 6 arrives; the limit is then 1844674407370955160,
    // and the result is 0.
    if (total > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    total = total * 10 + digit;
  }
  return total;
}

bool sha512_matches(std::string_view expected_field, const unsigned char (&digest)[64]) {
  std::string expected = trim_white_space(expected_field);
  if (expected.empty()) return false;
  if (ascii_lower(expected) == to_hex(digest)) return true;
  // Base64 is case-sensitive, so the trimmed text is compared here without lowering it.
  return expected == base64_encode(std::span<const std::uint8_t>(digest, 64));
}

void download_update_package(const fw::AppHandle& app, const std::string& base_url, const std::string& path,
                             const std::string& sha512, const std::string& signature, bool automatic) {
  auto state = app.state<AppState>();
  auto fail = [&](const std::string& message) {
    emit_update_event(app, "update-error", {{"manual", !automatic}, {"message", message}});
  };
  if (is_legacy_package(path)) return fail("更新源提供的是旧版安装包，已阻止安装；请先在设置中更新更新地址");
  std::string url = join_update_url(base_url, path);
  if (!is_allowed_update_url(url)) return fail("更新包地址必须使用 HTTPS");
  write_log(LogLevel::Info, "[updater] 开始下载已确认的更新包");

  // Process id and time keep the names of separate downloads apart, and the pattern is the one
  // remove_stale_update_downloads looks for.
  auto file_path = update_temp_folder() / fmt::format("Vexlo-update-{}-{}.exe", platform::current_process_id(),
                                                      updater_now_ms());
  // Declared before the file, so on leaving the function the file is closed first and deleted
  // second.
  std::optional<FileGuard> guard;
  std::optional<OpenFile> file;
  std::uint64_t total = 0, transferred = 0;
  crypto_hash_sha512_state hash;
  crypto_hash_sha512_init(&hash);
  auto last_progress = std::chrono::steady_clock::now();
  enum class Failure { None, Request, Quiet } failure = Failure::None;

  auto outcome = http_get_stream(
      url, {15, 30},
      [&](long status, const std::string& content_length) -> std::expected<void, std::string> {
        if (status >= 400) {
          // Marks a bad status so that the code after the transfer uses its general message; the
          // empty text returned here is not shown.
          failure = Failure::Request;
          return std::unexpected(std::string());
        }
        total = parse_content_length(content_length);
        // Refuses an oversized package before a file is created. A missing or malformed length
        // counts as 0 and passes, which is why the chunk handler checks the received bytes again.
        if (total > kPackageMaxBytes) return std::unexpected(std::string("更新包超过大小限制"));
        auto created = OpenFile::create_new(file_path);
        if (!created) return std::unexpected("无法创建更新文件: " + created.error().message());
        file.emplace(std::move(*created));
        // Armed only after the file was created here, so a failed creation deletes nothing.
        guard.emplace(file_path);
        return {};
      },
      [&](std::string_view chunk) -> std::expected<void, std::string> {
        transferred += chunk.size();
        if (transferred > kPackageMaxBytes) return std::unexpected(std::string("更新包超过大小限制"));
        if (file->write(chunk)) return std::unexpected(std::string("写入更新文件失败"));
        // Hashes the chunks in the order they were written, so the file need not be read again for
        // its digest.
        crypto_hash_sha512_update(&hash, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
        auto now = std::chrono::steady_clock::now();
        // Sends progress at most once per 200 ms. The last event may stay below 100 percent;
        // "update-downloaded" marks the end.
        if (now - last_progress >= std::chrono::milliseconds(200)) {
          last_progress = now;
          // An unknown total gives 0 percent instead of a division by zero; 50 of 200 bytes gives
          // 25.
          double percent = total ? static_cast<double>(transferred) / static_cast<double>(total) * 100.0 : 0.0;
          emit_update_event(app, "update-progress",
                            {{"percent", percent}, {"total", total}, {"transferred", transferred}});
        }
        return {};
      });
  auto close_file = [&] { file.reset(); };

  switch (outcome.kind) {
    case StreamOutcome::RequestFailed:
      failure = Failure::Request;
      break;
    case StreamOutcome::ReadFailed:
      close_file();
      return fail("下载更新失败: " + outcome.message);
    case StreamOutcome::Stopped:
      close_file();
      // Other stops carry the text their handler returned; a bad status goes on to the shared
      // request failure below.
      if (failure != Failure::Request) return fail(outcome.message);
      break;
    case StreamOutcome::Done:
      break;
  }
  if (failure == Failure::Request) {
    close_file();
    fail("下载更新失败，请稍后重试");
    write_log(LogLevel::Error, "更新包下载请求失败");
    return;
  }

  // A transfer that ended without creating a file is reported as a bad descriptor instead of going
  // on to the digest.
  if (auto synced = file ? file->sync() : std::make_error_code(std::errc::bad_file_descriptor)) {
    std::string text = synced.message();
    close_file();
    return fail("保存更新文件失败: " + text);
  }
  // Closed before the signature check, which opens the package by its path.
  close_file();

  unsigned char digest[64];
  crypto_hash_sha512_final(&hash, digest);
  if (!sha512_matches(sha512, digest)) {
    write_log(LogLevel::Error, "更新包校验失败：sha512 不匹配");
    return fail("更新包校验失败，请稍后重试");  // the guard deletes the file
  }

  // The signature is checked together with the version on offer, so the lock is held only long
  // enough to copy that version.
  std::string offered = state->updater_state.lock()->offered_version.value_or("");
  if (auto verified = verify_update_signature(file_path, signature, offered); !verified) {
    write_log(LogLevel::Error, "[updater] " + verified.error());
    return fail(verified.error());
  }

  {
    auto updater = state->updater_state.lock();
    updater->downloaded_path = file_path;
    updater->signature = signature;
    // Disarmed under the same lock that records the path: from here the updater state owns the
    // file, and install_downloaded_update removes it if its own check fails.
    guard->armed = false;
  }
  emit_update_event(app, "update-downloaded", {{"auto", automatic}});
  bool start_install = false;
  {
    auto updater = state->updater_state.lock();
    if (updater->install_after_download) {
      // The old value is read before the flag is raised, so an installation already marked as
      // running does not get a second thread.
      start_install = !updater->install_running;
      updater->install_running = true;
    }
  }
  if (start_install) start_install_thread(app);
}

}  // namespace vexlo
