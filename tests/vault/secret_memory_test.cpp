// A saved or read password does not stay behind in the process's memory once its call is answered:
// the whole road is run (the call's text parsed as the bridge and the web views parse it, the
// dispatcher, the command, the answer's text), then every writable mapping of this process is
// searched for the secret, as a core dump would show it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <sodium.h>

#include "app/dispatch.hpp"
#include "framework/ipc.hpp"
#include "util/wipe.hpp"
#include "vault_fixture.hpp"

namespace vexlo {
namespace {

using namespace std::chrono_literals;

// The secret is only ever held masked here, so that the search does not find the test's own copy.
constexpr std::uint8_t kMask = 0x5A;

class MaskedSecret {
 public:
  explicit MaskedSecret(std::size_t length) : masked_(length) {
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    for (auto& byte : masked_) byte = static_cast<std::uint8_t>(kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)] ^ kMask);
  }
  std::size_t size() const { return masked_.size(); }
  // Appends the secret to `out`, which must have room for it already (no second buffer is left behind).
  void append_to(std::string& out) const {
    for (auto byte : masked_) out.push_back(static_cast<char>(byte ^ kMask));
  }
  bool at(const std::uint8_t* bytes) const {
    for (std::size_t i = 0; i < masked_.size(); ++i)
      if ((bytes[i] ^ kMask) != masked_[i]) return false;
    return true;
  }
  bool in(std::string_view text) const {
    for (std::size_t i = 0; i + masked_.size() <= text.size(); ++i)
      if (at(reinterpret_cast<const std::uint8_t*>(text.data()) + i)) return true;
    return false;
  }

 private:
  std::vector<std::uint8_t> masked_;
};

// The places in this process's writable memory (heap, anonymous mappings, thread stacks) that hold
// the secret, read through /proc/self/mem into a buffer of its own that the search skips.
std::vector<std::string> places_holding(const MaskedSecret& secret) {
  constexpr std::size_t kChunk = 1 << 20;
  auto* buffer = static_cast<std::uint8_t*>(
      mmap(nullptr, kChunk + secret.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (buffer == MAP_FAILED) return {"no buffer"};
  const auto own = reinterpret_cast<std::uintptr_t>(buffer);
  std::vector<std::string> found;
  int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, name;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, name);
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w' || name == "[vvar]" || name == "[vsyscall]") continue;
    std::uintptr_t begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    std::uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    if (begin == own) continue;
    for (std::uintptr_t at = begin; at < end; at += kChunk) {
      const std::size_t want = std::min<std::uintptr_t>(kChunk + secret.size() - 1, end - at);
      ssize_t got = ::pread(mem, buffer, want, static_cast<off_t>(at));
      if (got < static_cast<ssize_t>(secret.size())) continue;
      for (std::size_t i = 0; i + secret.size() <= static_cast<std::size_t>(got) && i < kChunk; ++i)
        if (secret.at(buffer + i)) found.push_back(name.empty() ? "anonymous" : name);
    }
  }
  ::close(mem);
  sodium_memzero(buffer, kChunk + secret.size());
  munmap(buffer, kChunk + secret.size());
  return found;
}

class SecretMemory : public test::VaultApp {
 protected:
  // Sends one call along the road a page's call takes and waits until its task has ended; whether the
  // answer held the secret.
  bool call_and_wait(const std::string& command, std::string& body, const MaskedSecret& secret) {
    struct Done {
      std::mutex mutex;
      std::condition_variable cv;
      bool answered = false, ended = false, held = false;
    };
    auto done = std::make_shared<Done>();
    {
      // The responder lives as long as the task: its end tells that the task has cleaned up.
      struct EndMark {
        std::shared_ptr<Done> done;
        ~EndMark() {
          std::lock_guard lock(done->mutex);
          done->ended = true;
          done->cv.notify_all();
        }
      };
      std::shared_ptr<EndMark> end_mark(new EndMark{done});
      auto responder = std::make_shared<fw::InvokeResponder>([done, end_mark, &secret](bool, const std::string& text) {
        std::lock_guard lock(done->mutex);
        done->answered = true;
        done->held = secret.in(text);
      });
      end_mark.reset();
      fw::ParsedPayload parsed = fw::parse_invoke_payload(body);
      wipe_text(body);
      EXPECT_TRUE(dispatch_command(app(), fw::InvokeRequest{command, std::move(parsed.payload), "passwords",
                                                            std::move(parsed.repeated_members)},
                                   std::move(responder)));
    }
    std::unique_lock lock(done->mutex);
    EXPECT_TRUE(done->cv.wait_for(lock, 30s, [&] { return done->answered && done->ended; }));
    return done->held;
  }
};

TEST_F(SecretMemory, NoCopyOfAPasswordOutlivesItsCall) {
  for (std::size_t length : {32u, 12u}) {  // a text of its own, and one kept inside the string object
    SCOPED_TRACE(length);
    MaskedSecret secret(length);
    std::string body;
    body.reserve(200);
    body += R"({"input":{"title":"mail","username":"me","password":")";
    secret.append_to(body);
    body += R"("}})";
    EXPECT_FALSE(call_and_wait("save_password_entry", body, secret)) << "the summary holds no secret";
    EXPECT_EQ(places_holding(secret), std::vector<std::string>{}) << "after saving";

    const std::int64_t id = test::query_i64(db(), "SELECT MAX(id) FROM password_entries");
    body.reserve(100);
    body += R"({"id":)" + std::to_string(id) + "}";
    EXPECT_TRUE(call_and_wait("get_password_entry", body, secret)) << "the answer holds the secret";
    EXPECT_EQ(places_holding(secret), std::vector<std::string>{}) << "after reading";
  }
}

}  // namespace
}  // namespace vexlo
