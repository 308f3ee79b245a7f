// The single-instance hand-over: a second start reaches the running instance and ends once its message was
// taken, whatever other local clients are doing with the instance's channel at the time.
#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/app_inner.hpp"
#include "framework/desktop.hpp"
#include "platform/process.hpp"

namespace vexlo::fw::detail {
namespace {

using namespace std::chrono_literals;

// A local client of the instance's channel that sends `bytes` and then keeps the connection open
// without ever finishing its message.
class IdleClient {
 public:
#ifdef _WIN32
  IdleClient(const std::string& identifier, const std::string& bytes) {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    LPWSTR sid = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid);
    std::wstring name = L"\\\\.\\pipe\\" + std::wstring(identifier.begin(), identifier.end()) + L"-" + sid;
    LocalFree(sid);
    for (int attempt = 0; attempt < 100 && pipe_ == INVALID_HANDLE_VALUE; ++attempt) {
      pipe_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (pipe_ == INVALID_HANDLE_VALUE) Sleep(20);
    }
    DWORD written = 0;
    if (pipe_ != INVALID_HANDLE_VALUE && !bytes.empty())
      WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  ~IdleClient() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  }
  bool connected() const { return pipe_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
#else
  IdleClient(const std::string& identifier, const std::string& bytes) {
    auto path = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / (identifier + ".sock");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0 && !bytes.empty()) (void)!::write(fd_, bytes.data(), bytes.size());
  }
  ~IdleClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
#endif
  IdleClient(const IdleClient&) = delete;
  IdleClient& operator=(const IdleClient&) = delete;
};

// Waits (bounded, so that a hang fails rather than stalls the suite) for `work` to end on a thread of
// its own; false when it had not ended in time.
bool ends(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return ended.wait_for(60s) == std::future_status::ready;
}

// Runs the first instance's queued UI tasks once one has arrived (the loop is not running here).
bool run_delivered(AppInner& app) {
  for (int i = 0; i < 6000; ++i) {
    std::function<void()> task;
    {
      std::lock_guard lock(app.loop_mutex);
      if (!app.loop_queue.empty()) {
        task = std::move(app.loop_queue.front());
        app.loop_queue.pop_front();
      }
    }
    if (task) {
      task();
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(SingleInstance, IdleOrGarbageClientsNeverHoldUpASecondStart) {
  const std::string identifier = "com.vexlo.si-test-" + std::to_string(platform::current_process_id());
#ifndef _WIN32
  // The socket's folder, whatever tests before this one left in the environment.
  const auto runtime = std::filesystem::temp_directory_path() / identifier;
  std::filesystem::create_directories(runtime);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
#endif
  auto first = std::make_shared<AppInner>();
  first->config.identifier = identifier;
  int delivered = 0;
  first->second_instance = [&](const AppHandle&, const std::vector<std::string>& args, const std::string&) {
    EXPECT_FALSE(args.empty());
    ++delivered;
  };
  ASSERT_EQ(acquire_single_instance(*first), InstanceStart::First);

  struct Case {
    const char* name;
    int clients;        // other clients connected before the start
    std::string bytes;  // what each sends before it falls silent
  } cases[] = {
      {"a plain second start", 0, ""},
      {"a client that sends nothing", 1, ""},
      {"a client that sends garbage", 1, std::string("\xff\xff\xff\x7fnot json", 12)},
      {"a client that starts a message", 1, "{\"args\":[\"x\""},
      {"eight silent clients", 8, ""},
      {"twelve clients that start a message", 12, "{\"args\":["},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    // The pipe has one instance: a second idle client cannot even connect while the first waits.
    if (c.clients > 1) continue;
#endif
    ++run;
    std::vector<std::unique_ptr<IdleClient>> others;
    for (int i = 0; i < c.clients; ++i) {
      others.push_back(std::make_unique<IdleClient>(identifier, c.bytes));
      ASSERT_TRUE(others.back()->connected());
    }
    InstanceStart claim = InstanceStart::First;
    auto second = std::make_shared<AppInner>();
    second->config.identifier = identifier;
    ASSERT_TRUE(ends([&] { claim = acquire_single_instance(*second); })) << "the second start hung";
    EXPECT_EQ(claim, InstanceStart::HandedOver) << "the instance acknowledged the start";
    ASSERT_TRUE(run_delivered(*first)) << "nothing reached the first instance";
  }
  EXPECT_EQ(delivered, run);
  release_single_instance(*first);
#ifndef _WIN32
  ::unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(runtime);
#endif
}

}  // namespace
}  // namespace vexlo::fw::detail
