// The simulated data protection: an XChaCha20-Poly1305 key per account, kept in that account's
// profile. The blob binds the account's SID as associated data, so another account's key (or a
// changed byte) fails authentication instead of yielding wrong plaintext.
#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/dpapi.hpp"
#include "platform/env.hpp"
#include "platform/sim/dpapi_sim.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/token_sim.hpp"

namespace vexlo::sim {

namespace {

// These five bytes open each blob and also lead the associated data, so changing them makes
// existing blobs fail with kErrorInvalidData.
constexpr std::array<std::uint8_t, 5> kHeader = {'V', 'X', 'D', 'P', 1};
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// The mutex guards failure, which control ops may set while another thread is protecting data.
struct DpapiSim {
  std::mutex mutex;
  std::optional<std::uint32_t> failure;
};
// Built on first use, so code that runs during static initialization finds it constructed.
DpapiSim& dpapi() {
  static DpapiSim d;
  return d;
}

// Wiped when it goes out of scope.
struct Key {
  // sodium_memzero is not optimised away as a plain memset on a dying object may be. Moving a Key
  // copies the array, so the moved-from object still holds the bytes and its own destructor wipes
  // them.
  std::array<std::uint8_t, kKeyBytes> bytes{};
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

// ELOOP counts as access denied because that is what opening a symbolic link with O_NOFOLLOW
// gives.
std::uint32_t win32_from_errno(int err) {
  if (err == EACCES || err == EPERM || err == ELOOP) return 5;  // ERROR_ACCESS_DENIED
  if (err == ENOSPC || err == EDQUOT) return platform::kErrorDiskFull;
  return platform::kErrorInternalError;
}

// The SID becomes a folder name unchanged, so the protect and unprotect calls run usable_sid
// before they come here.
std::filesystem::path key_path_for(const std::string& sid) {
  auto appdata = platform::get_env("APPDATA");
  std::filesystem::path base = appdata ? std::filesystem::path(*appdata)
                                       : platform::machine_root() / "Users" / "user" / "AppData" / "Roaming";
  return base / "Microsoft" / "Protect" / sid / "vexlo-sim-user.key";
}

// Reads an existing key: none when there is no file; an error when it is unreadable or not a key.
std::expected<std::optional<Key>, std::uint32_t> read_key(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file means "no key yet". Any other failure is reported, so load_or_create_key
    // does not go on to make a new key over a file it merely could not open.
    if (errno == ENOENT) return std::optional<Key>();
    return std::unexpected(win32_from_errno(errno));
  }
  Key key;
  std::uint8_t extra = 0;
  ssize_t got = ::read(fd, key.bytes.data(), key.bytes.size());
  // One byte more is asked for to catch a file that is too long. With a 32-byte key, a 33-byte
  // file gives got 32 and more 1, and a 31-byte file already fails on got; both end in
  // kNteBadKeyState.
  ssize_t more = got == static_cast<ssize_t>(kKeyBytes) ? ::read(fd, &extra, 1) : 0;
  ::close(fd);
  // A damaged key is never replaced: that would lose every secret protected with it.
  if (got != static_cast<ssize_t>(kKeyBytes) || more != 0) return std::unexpected(platform::kNteBadKeyState);
  return std::optional<Key>(std::move(key));
}

// Folders that already exist are no error. The owner-only mode is set on the last folder, the one
// named after the SID; parents keep theirs.
bool make_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  return ::chmod(dir.c_str(), 0700) == 0;
}

// The account's key, made on first use. Two processes making it at once agree on one key: each
// writes its own temporary file and only the first hard link to the final name wins.
std::expected<Key, std::uint32_t> load_or_create_key(const std::filesystem::path& path) {
  auto existing = read_key(path);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::move(**existing);
  if (!make_private_dirs(path.parent_path())) return std::unexpected(win32_from_errno(errno));
  Key fresh;
  randombytes_buf(fresh.bytes.data(), fresh.bytes.size());
  auto tmp = path;
  // The process id keeps the temporary files of two processes apart. The unlink that follows
  // clears a leftover from an earlier process with the same id, which O_EXCL would otherwise
  // refuse.
  tmp += ".tmp." + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(win32_from_errno(errno));
  // The bytes are complete and flushed before the file gets its final name, so whoever opens that
  // name finds a whole key.
  bool written = ::write(fd, fresh.bytes.data(), fresh.bytes.size()) == static_cast<ssize_t>(kKeyBytes) &&
                 ::fsync(fd) == 0;
  // Saved at once, because close and unlink may overwrite errno.
  int write_errno = errno;
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return std::unexpected(win32_from_errno(write_errno));
  }
  // link refuses an existing target with EEXIST, where rename would replace it and strand whatever
  // the first process had already protected.
  int linked = ::link(tmp.c_str(), path.c_str());
  int link_errno = errno;
  ::unlink(tmp.c_str());
  if (linked == 0) return fresh;
  if (link_errno != EEXIST) return std::unexpected(win32_from_errno(link_errno));
  // Another process was first: its key is used and the fresh one is dropped unused.
  auto winner = read_key(path);
  if (!winner) return std::unexpected(winner.error());
  // The winner's file vanished between the failed link and this read.
  if (!*winner) return std::unexpected(platform::kErrorInternalError);
  return std::move(**winner);
}

// Header followed by SID. Both directions must build exactly the same bytes, or authentication
// fails.
std::vector<std::uint8_t> associated_data(const std::string& sid) {
  std::vector<std::uint8_t> ad(kHeader.begin(), kHeader.end());
  ad.insert(ad.end(), sid.begin(), sid.end());
  return ad;
}

// The account and the injected failure, fetched together at the start of a call.
struct Caller {
  std::string sid;
  std::optional<std::uint32_t> failure;
};
// The logged-on account is the token's user.
Caller caller() {
  auto& d = dpapi();
  std::lock_guard lock(d.mutex);
  return {token_state().sid, d.failure};
}

// A SID names a folder of the profile: only its own characters may reach the path.
bool usable_sid(const std::string& sid) {
  // Digits, '-' and 'S' leave no way to write a separator or a dot: "S-1-5-21" passes, "../x" and
  // an empty SID do not.
  return !sid.empty() && sid.find_first_not_of("0123456789-S") == std::string::npos;
}

bool sodium_ready() {
  // sodium_init gives 0 the first time, 1 when already done and -1 on failure. The static keeps
  // the first answer for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// {"fail": 5} makes later calls fail with 5, {"fail": null} ends that, and a body without "fail"
// changes nothing. Values outside 0 to 4294967295 are refused before the cast to 32 bits.
std::expected<Json, std::string> dpapi_op(const Json& body) {
  if (!body.is_object()) return std::unexpected("body must be an object");
  if (body.contains("fail")) {
    if (body["fail"].is_null()) {
      set_dpapi_failure(std::nullopt);
    } else if (body["fail"].is_number_integer() && body["fail"].get<std::int64_t>() >= 0 &&
               body["fail"].get<std::int64_t>() <= 0xFFFFFFFFll) {
      set_dpapi_failure(static_cast<std::uint32_t>(body["fail"].get<std::int64_t>()));
    } else {
      return std::unexpected("fail 必须是错误码或 null");
    }
  }
  return Json::object();
}

// The initializer runs for its side effect: it registers the op and the state key when the program
// starts.
[[maybe_unused]] const bool kOpsRegistered = [] {
  register_op("dpapi", dpapi_op);
  register_state_key("dpapi", [] { return dpapi_state(); });
  return true;
}();

}  // namespace

std::filesystem::path dpapi_key_path() { return key_path_for(caller().sid); }

void set_dpapi_failure(std::optional<std::uint32_t> error) {
  auto& d = dpapi();
  std::lock_guard lock(d.mutex);
  d.failure = error;
}

void reset_dpapi() {
  auto& d = dpapi();
  std::lock_guard lock(d.mutex);
  d.failure.reset();
}

Json dpapi_state() {
  Caller c = caller();
  return Json{{"failure", c.failure ? Json(*c.failure) : Json(nullptr)}};
}

}  // namespace vexlo::sim

namespace vexlo::platform {

std::expected<DataBlob, std::uint32_t> crypt_protect_data(std::span<const std::uint8_t> data, std::uint32_t) {
  auto who = sim::caller();
  // An injected failure comes before everything else, so a failing call leaves no key file behind.
  if (who.failure) return std::unexpected(*who.failure);
  if (!sim::usable_sid(who.sid)) return std::unexpected(kNteBadKeyState);
  if (!sim::sodium_ready()) return std::unexpected(kErrorInternalError);
  auto key = sim::load_or_create_key(sim::key_path_for(who.sid));
  if (!key) return std::unexpected(key.error());
  // Layout: header, nonce, ciphertext, tag. Ten bytes of data give 5 + 24 + 10 + 16 = 55.
  std::vector<std::uint8_t> blob(sim::kHeader.size() + sim::kNonceBytes + data.size() + sim::kTagBytes);
  std::memcpy(blob.data(), sim::kHeader.data(), sim::kHeader.size());
  std::uint8_t* nonce = blob.data() + sim::kHeader.size();
  // A new random nonce for each blob, since repeating one under the same key would break the
  // cipher. At 24 bytes, chance repeats are negligible.
  randombytes_buf(nonce, sim::kNonceBytes);
  auto ad = sim::associated_data(who.sid);
  unsigned long long out_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + sim::kNonceBytes, &out_len, data.data(), data.size(), ad.data(),
                                             ad.size(), nullptr, nonce, key->bytes.data());
  blob.resize(sim::kHeader.size() + sim::kNonceBytes + out_len);
  return DataBlob(std::move(blob));
}

std::expected<DataBlob, std::uint32_t> crypt_unprotect_data(std::span<const std::uint8_t> blob, std::uint32_t) {
  auto who = sim::caller();
  if (who.failure) return std::unexpected(*who.failure);
  if (!sim::usable_sid(who.sid)) return std::unexpected(kNteBadKeyState);
  if (!sim::sodium_ready()) return std::unexpected(kErrorInternalError);
  // The size of a blob of empty data, 45 bytes. Refusing anything shorter also keeps the
  // subtractions below from wrapping around.
  const std::size_t overhead = sim::kHeader.size() + sim::kNonceBytes + sim::kTagBytes;
  if (blob.size() < overhead || std::memcmp(blob.data(), sim::kHeader.data(), sim::kHeader.size()) != 0)
    return std::unexpected(kErrorInvalidData);
  // Unprotecting never makes a key: without one nothing protected for this account can exist.
  auto key = sim::read_key(sim::key_path_for(who.sid));
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::unexpected(kNteBadKeyState);
  const std::uint8_t* nonce = blob.data() + sim::kHeader.size();
  const std::uint8_t* cipher = nonce + sim::kNonceBytes;
  const std::size_t cipher_len = blob.size() - sim::kHeader.size() - sim::kNonceBytes;
  std::vector<std::uint8_t> plain(cipher_len - sim::kTagBytes);
  unsigned long long plain_len = 0;
  auto ad = sim::associated_data(who.sid);
  // A changed byte, another account's SID and a different key all fail here alike, with the same
  // error as a bad header.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, cipher, cipher_len, ad.data(),
                                                 ad.size(), nonce, (**key).bytes.data()) != 0)
    return std::unexpected(kErrorInvalidData);
  plain.resize(plain_len);
  return DataBlob(std::move(plain));
}

std::string format_system_message(std::uint32_t code) {
  // The system's texts on a Chinese (Simplified) Windows.
  static const std::map<std::uint32_t, std::string> kTexts = {
      {5, "拒绝访问。\r\n"},
      {kErrorInvalidData, "数据无效。\r\n"},
      {87, "参数错误。\r\n"},
      {kErrorDiskFull, "磁盘空间不足。\r\n"},
      {kErrorInternalError, "发生内部错误。\r\n"},
      {kNteBadData, "不正确数据。\r\n"},
      {kNteBadKeyState, "在指定状态中使用的项无效。\r\n"},
  };
  std::uint32_t key = code;
  // An HRESULT that wraps a Win32 error is reduced to that error: 0x80070005 becomes 5. Other
  // codes are looked up whole, and an unknown one gives an empty text.
  if ((code & 0xFFFF0000u) == 0x80070000u) key = code & 0xFFFF;
  auto it = kTexts.find(key);
  return it == kTexts.end() ? std::string() : it->second;
}

}  // namespace vexlo::platform
