// A saved or read password does not stay behind in the process's memory once its call is answered:
// the whole road is run (the call's text parsed as the bridge and the web views parse it, the
// dispatcher, the command, the answer's text), again through the loopback bridge and through a web
// view's page session; then every writable mapping of this process is searched for the secret, as a
// core dump would show it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <sodium.h>

#include "app/dispatch.hpp"
#include "framework/app_inner.hpp"
#include "framework/bridge/server.hpp"
#include "framework/ipc.hpp"
#include "framework/webview/page_session.hpp"
#include "framework/webview/web_resources.hpp"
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
  // Its last `count` characters (all of it when it is shorter).
  MaskedSecret last(std::size_t count) const {
    return MaskedSecret(std::vector<std::uint8_t>(masked_.end() - std::min(count, masked_.size()), masked_.end()));
  }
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
  explicit MaskedSecret(std::vector<std::uint8_t> masked) : masked_(std::move(masked)) {}
  std::vector<std::uint8_t> masked_;
};

// A reader that keeps the texts it read leaves their ends behind: the searches look for the secret's
// last 16 characters, which every whole copy holds too.
constexpr std::size_t kSearchedEnd = 16;

// The stack pointers of this process's threads that wait in a system call, with their names: a mapping
// that holds one of them is that thread's stack.
std::vector<std::pair<std::uintptr_t, std::string>> thread_stack_pointers() {
  std::vector<std::pair<std::uintptr_t, std::string>> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream syscall(task.path() / "syscall");
    std::string line;
    std::getline(syscall, line);
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() < 3) continue;  // running, not in a system call
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out.emplace_back(std::stoull(words[words.size() - 2], nullptr, 16), name);
  }
  return out;
}

// The places in this process's writable memory (heap, anonymous mappings, thread stacks, each named by
// its thread where one waits on it) that hold the secret's end, read through /proc/self/mem into a buffer
// of its own that the search skips.
std::vector<std::string> places_holding(const MaskedSecret& whole) {
  const MaskedSecret secret = whole.last(kSearchedEnd);
  constexpr std::size_t kChunk = 1 << 20;
  auto* buffer = static_cast<std::uint8_t*>(
      mmap(nullptr, kChunk + secret.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (buffer == MAP_FAILED) return {"no buffer"};
  const auto own = reinterpret_cast<std::uintptr_t>(buffer);
  std::vector<std::string> found;
  const auto stacks = thread_stack_pointers();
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
    for (const auto& [sp, thread] : stacks)
      if (sp >= begin && sp < end) name = "stack of " + thread;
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
      fw::ParsedPayload parsed = fw::parse_invoke_payload(body, /*carries_secrets=*/true);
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

// The calls of the roads below come in as the program's own: through the host, to the dispatcher. Each
// call's task is waited for before the search: a task holds its responder until after its wipes.
class HostSecretMemory : public SecretMemory {
 protected:
  // The calls whose tasks have not ended yet.
  struct Running {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    void add(int n) {
      std::lock_guard lock(mutex);
      count += n;
      cv.notify_all();
    }
    bool wait_none() {
      std::unique_lock lock(mutex);
      return cv.wait_for(lock, 30s, [&] { return count == 0; });
    }
  };

  void SetUp() override {
    SecretMemory::SetUp();
    app().inner()->secret_commands = command_carries_secrets;
    app().inner()->invoke_handler = [running = running_](const fw::AppHandle& app, fw::InvokeRequest request,
                                                         fw::InvokeResponderPtr responder) {
      running->add(1);
      fw::InvokeResponderPtr held(responder.get(), [responder, running](fw::InvokeResponder*) mutable {
        responder.reset();
        running->add(-1);
      });
      return dispatch_command(app, std::move(request), std::move(held));
    };
  }

  std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

// Calls sent to the loopback bridge by a client in a process of its own, so that the only copies of the
// secret in this process are the server's. The bridge's workers are waited for before the search: what
// the workers' stacks held stays in memory (the thread library keeps the stacks of ended threads for
// reuse). The first request of the process counts as any other: the program binds its library calls at
// start, so no binding at run time saves registers that just held a request on a thread's stack.
class BridgeSecretMemory : public HostSecretMemory {
 protected:
  void TearDown() override {
    bridge_.reset();
    HostSecretMemory::TearDown();
  }

  void open_bridge() {
    fw::BridgeConfig config;
    config.token = "t0k3n";
    config.secret_command = command_carries_secrets;
    auto started = fw::start_bridge(*app().inner(), config);
    ASSERT_TRUE(started) << started.error();
    bridge_ = std::move(*started);
  }

  // Sends a call of `command` from a child process, its body `before`, the secret (when given) and
  // `after`, and reads the whole answer there; the answer's status. `chunked` sends the body as one
  // chunk; `split` sends it apart from the head, as a page's fetch may.
  int call_from_child(const std::string& command, const std::string& before, const MaskedSecret* secret,
                      const std::string& after, bool chunked = false, bool split = false) {
    const std::size_t body_size = before.size() + (secret ? secret->size() : 0) + after.size();
    std::string head = "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge_->port()) +
                       "\r\nAuthorization: Bearer t0k3n\r\nX-Vexlo-Window: passwords\r\n"
                       "Content-Type: application/json\r\n";
    if (chunked) {
      char size[24];
      std::snprintf(size, sizeof size, "%zx", body_size);
      head += std::string("Transfer-Encoding: chunked\r\n\r\n") + size + "\r\n";
    } else {
      head += "Content-Length: " + std::to_string(body_size) + "\r\n\r\n";
    }
    const std::string tail = chunked ? "\r\n0\r\n\r\n" : "";
    const std::uint16_t port = bridge_->port();
    pid_t child = fork();
    if (child == 0) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(1);
      std::string body;
      body.reserve(body_size + tail.size());
      body += before;
      if (secret) secret->append_to(body);
      body += after;
      body += tail;
      auto send_all = [fd](std::string_view data) {
        while (!data.empty()) {
          ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
          if (sent <= 0) _exit(1);
          data.remove_prefix(static_cast<std::size_t>(sent));
        }
      };
      if (split) {
        send_all(head);
        std::this_thread::sleep_for(50ms);
        send_all(body);
      } else {
        send_all(head + body);
      }
      std::string answer;
      char buffer[4096];
      for (;;) {
        const std::size_t head_end = answer.find("\r\n\r\n");
        const std::size_t length_at = answer.find("Content-Length: ");
        if (head_end != std::string::npos && length_at < head_end &&
            answer.size() >= head_end + 4 + std::stoul(answer.substr(length_at + 16)))
          break;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(fd);
      _exit(answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) % 256 : 1);
    }
    if (child < 0) return 0;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 0;
    return WEXITSTATUS(status);
  }

  std::unique_ptr<fw::BridgeServer> bridge_;
};

TEST_F(BridgeSecretMemory, NoCopyOfAPasswordOutlivesItsRequest) {
  struct Case {
    std::size_t length;     // of the password
    std::size_t body_size;  // 0: as short as the entry allows
    bool chunked;
    bool split;
  };
  // Bodies of 100 to 400 bytes: every size around those whose buffers take blocks of 112 to 128 bytes,
  // then steps through the rest; some sent apart from their head, some chunked, and a password short
  // enough to be kept inside a string object.
  std::vector<Case> cases{{32, 0, false, false}, {12, 0, false, false}, {32, 200, true, false},
                          {32, 117, false, true}, {32, 300, false, true}};
  for (std::size_t size = 100; size <= 130; size += 3) cases.push_back({size < 124 ? 16u : 32u, size, false, false});
  for (std::size_t size = 150; size <= 400; size += 25) cases.push_back({32, size, false, size % 50 == 0});
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " in " << c.body_size << (c.chunked ? " chunked" : "")
                                    << (c.split ? " split" : ""));
    MaskedSecret secret(c.length);
    // The page's order of members; the title fills the body up to its size.
    const std::string after = R"(","website":"","notes":""}})";
    const std::size_t fixed = std::string(R"({"input":{"title":"","username":"me","password":")").size() +
                              secret.size() + after.size();
    const std::string before = R"({"input":{"title":")" +
                               std::string(c.body_size > fixed ? c.body_size - fixed : 4, 'm') +
                               R"(","username":"me","password":")";
    open_bridge();
    EXPECT_EQ(call_from_child("save_password_entry", before, &secret, after, c.chunked, c.split), 200);
    EXPECT_TRUE(running_->wait_none());
    const std::int64_t id = test::query_i64(db(), "SELECT MAX(id) FROM password_entries");
    EXPECT_TRUE(test::query_texts(db(), "SELECT title FROM password_entries WHERE id = " + std::to_string(id))
                    .at(0)
                    .starts_with("mmmm"));
    bridge_->stop();
    EXPECT_EQ(places_holding(secret), std::vector<std::string>{}) << "after saving";

    open_bridge();
    EXPECT_EQ(call_from_child("get_password_entry", R"({"id":)" + std::to_string(id) + "}", nullptr, ""), 200);
    EXPECT_TRUE(running_->wait_none());
    bridge_->stop();
    EXPECT_EQ(places_holding(secret), std::vector<std::string>{}) << "after reading";
  }
}

// What a save leaves must not wait for later calls to be overwritten: after a hundred calls without a
// secret the memory holds no more of it than right after the save (none).
TEST_F(BridgeSecretMemory, NoCopyOfAPasswordWaitsForLaterCalls) {
  MaskedSecret secret(32);
  open_bridge();
  EXPECT_EQ(call_from_child("save_password_entry", R"({"input":{"title":"mail","username":"me","password":")",
                            &secret, R"(","website":"","notes":""}})"),
            200);
  EXPECT_TRUE(running_->wait_none());
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(call_from_child("get_password_entries", "{}", nullptr, ""), 200);
    EXPECT_TRUE(running_->wait_none());
    if (i == 0 || i == 99) {
      EXPECT_EQ(places_holding(secret), std::vector<std::string>{}) << "after " << i + 1;
    }
  }
}

// Calls posted to a web view's page session as the web view hands over the page's messages, from a
// thread of their own as the web view's UI thread would; each text, the message and the answers, is
// wiped by its owner once done with, as the web view glue does.
class PageSecretMemory : public HostSecretMemory {
 protected:
  void SetUp() override {
    HostSecretMemory::SetUp();
    session_ = fw::webview::PageSession::create(*app().inner(), "passwords", std::string(fw::webview::kAppOrigin),
                                                [this](std::string text) {
                                                  std::lock_guard lock(answers_mutex_);
                                                  ++answers_;
                                                  answer_ok_ = text.find(R"("ok":true)") != std::string::npos;
                                                  answer_held_ = expected_ != nullptr && expected_->in(text);
                                                  wipe_text(text);
                                                  answered_.notify_all();
                                                });
  }
  void TearDown() override {
    session_.reset();
    HostSecretMemory::TearDown();
  }

  // Posts a call of `command` whose body is `before`, the secret (when given) and `after`, all written as
  // the text of the message's body; whether its answer came, succeeded and held `secret`.
  struct Answer {
    bool ok = false;
    bool held = false;
  };
  Answer post_call(const std::string& command, const std::string& before, const MaskedSecret* secret,
                   const std::string& after, const MaskedSecret& answer_secret) {
    {
      std::lock_guard lock(answers_mutex_);
      answers_ = 0;
      answer_ok_ = answer_held_ = false;
      expected_ = &answer_secret;
    }
    std::string message;
    message.reserve(200 + before.size() + after.size() + (secret ? secret->size() : 0));
    message += R"({"kind":"invoke","id":1,"command":")" + command + R"(","body":")" + before;
    if (secret) secret->append_to(message);
    message += after + R"("})";
    std::thread ui([&] {
      session_->on_message(message, std::string(fw::webview::kAppOrigin) + "/index.html?label=passwords");
    });
    ui.join();
    wipe_text(message);
    // The call reaches the dispatcher through the host's loop: its answer comes first, then its task ends.
    std::unique_lock lock(answers_mutex_);
    EXPECT_TRUE(answered_.wait_for(lock, 30s, [&] { return answers_ > 0; }));
    EXPECT_EQ(answers_, 1);
    expected_ = nullptr;
    lock.unlock();
    EXPECT_TRUE(running_->wait_none());
    return {answer_ok_, answer_held_};
  }

  std::shared_ptr<fw::webview::PageSession> session_;
  std::mutex answers_mutex_;
  std::condition_variable answered_;
  int answers_ = 0;
  bool answer_ok_ = false, answer_held_ = false;
  const MaskedSecret* expected_ = nullptr;
};

TEST_F(PageSecretMemory, NoCopyOfAPasswordOutlivesItsMessage) {
  struct Case {
    std::size_t length;
    bool password_last;  // no member after it: the reader's last text is the password itself
  };
  // A password kept on the heap, one short enough to be kept inside a string object, and one the page
  // would send last.
  const Case cases[] = {{32, false}, {12, false}, {12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << (c.password_last ? " last" : ""));
    MaskedSecret secret(c.length);
    const std::string after = c.password_last ? R"(\"}})" : R"(\",\"website\":\"\",\"notes\":\"\"}})";
    const Answer saved = post_call("save_password_entry",
                                   R"({\"input\":{\"title\":\"mail\",\"username\":\"me\",\"password\":\")", &secret,
                                   after, secret);
    EXPECT_TRUE(saved.ok);
    EXPECT_FALSE(saved.held) << "the summary holds no secret";
    EXPECT_EQ(places_holding(secret), std::vector<std::string>{}) << "after saving";

    const std::int64_t id = test::query_i64(db(), "SELECT MAX(id) FROM password_entries");
    const Answer read = post_call("get_password_entry", R"({\"id\":)" + std::to_string(id) + "}", nullptr, "", secret);
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(read.held) << "the answer holds the secret";
    EXPECT_EQ(places_holding(secret), std::vector<std::string>{}) << "after reading";
  }
}

}  // namespace
}  // namespace vexlo
