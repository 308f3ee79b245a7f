// Single-instance guard: the first process holds an flock on "<identifier>.lock" and listens on
// "<identifier>.sock"; a later process finds the lock taken, hands its arguments over the socket and ends.
// A killed first process releases the lock with its death, so a stale socket never blocks a start.
// Every exchange has a deadline on both ends, and each connection is served on its own short thread:
// a client that connects and stays silent delays nobody. A later start counts as handed over only once
// the instance acknowledged its message; until then it tries again, within its window.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "framework/app_inner.hpp"
#include "framework/desktop.hpp"
#include "framework/instance_message.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace vexlo::fw::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Connections served at once. When all are taken the oldest gives way to the newest: a start sends its
// message as soon as it is connected, so silent clients (or one that keeps reconnecting) cannot keep it out.
constexpr std::size_t kMaxServedConnections = 8;
struct ServedConnections {
  std::mutex mutex;
  std::deque<int> fds;  // oldest first; a connection leaves the list before its socket is closed
};
ServedConnections& served_connections() {
  static ServedConnections served;
  return served;
}

std::filesystem::path runtime_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return xdg;
  return platform::machine_root();
}

bool fill_address(sockaddr_un& addr, const std::filesystem::path& path) {
  addr = {};
  addr.sun_family = AF_UNIX;
  auto s = path.string();
  if (s.size() >= sizeof(addr.sun_path)) return false;
  std::copy(s.begin(), s.end(), addr.sun_path);
  return true;
}

// Waits until the socket is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool write_all(int fd, const std::string& data, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the other side ends its sending; nothing when the deadline passes first or more than
// `limit` bytes arrive.
std::optional<std::string> read_to_end(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string data;
  char buf[4096];
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > limit) return std::nullopt;
  }
}

// Second process: hand over arguments and working folder; the first may still be binding its socket,
// or be busy with other clients. True once the first instance acknowledged the message.
bool hand_over(const std::filesystem::path& socket_path) {
  std::string message = own_instance_message();
  sockaddr_un addr;
  if (!fill_address(addr, socket_path)) return false;
  const auto give_up = Clock::now() + kHandOverConnectWindow;
  while (Clock::now() < give_up) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // A full backlog answers a non-blocking connect with EAGAIN: try again, like a refused one.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const auto deadline = std::min(Clock::now() + kHandOverDeadline, give_up);
      std::optional<std::string> ack;
      if (write_all(fd, message, deadline)) {
        ::shutdown(fd, SHUT_WR);
        ack = read_to_end(fd, 16, deadline);
      }
      ::close(fd);
      if (ack == "ok") return true;
    } else {
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void serve_connection(std::weak_ptr<AppInner> weak, int fd) {
  const auto deadline = Clock::now() + kHandOverDeadline;
  auto data = read_to_end(fd, kInstanceMessageLimit, deadline);
  if (data) write_all(fd, "ok", deadline);
  {
    auto& served = served_connections();
    std::lock_guard lock(served.mutex);
    std::erase(served.fds, fd);
  }
  ::close(fd);
  if (!data) return;
  if (auto app = weak.lock()) deliver_instance_message(app, *data);
}

void serve(std::weak_ptr<AppInner> weak, int listen_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (weak.expired()) {
      ::close(fd);
      return;
    }
    auto& served = served_connections();
    {
      std::lock_guard lock(served.mutex);
      if (served.fds.size() >= kMaxServedConnections) {
        // Its reader sees the end at once and closes it.
        ::shutdown(served.fds.front(), SHUT_RDWR);
        served.fds.pop_front();
      }
      served.fds.push_back(fd);
    }
    try {
      std::thread(serve_connection, weak, fd).detach();
    } catch (...) {
      {
        std::lock_guard lock(served.mutex);
        std::erase(served.fds, fd);
      }
      ::close(fd);
    }
  }
}

}  // namespace

InstanceStart acquire_single_instance(AppInner& app) {
  auto dir = runtime_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto lock_path = dir / (app.config.identifier + ".lock");
  auto socket_path = dir / (app.config.identifier + ".sock");
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return InstanceStart::First;  // cannot guard: run rather than refuse
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    return hand_over(socket_path) ? InstanceStart::HandedOver : InstanceStart::NotAnswered;
  }
  app.instance_lock_fd = lock_fd;
  ::unlink(socket_path.c_str());
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  if (listen_fd < 0 || !fill_address(addr, socket_path) ||
      ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd, 8) != 0) {
    if (listen_fd >= 0) ::close(listen_fd);
    return InstanceStart::First;
  }
  ::chmod(socket_path.c_str(), 0600);
  app.instance_socket_fd = listen_fd;
  std::thread(serve, app.weak_from_this(), listen_fd).detach();
  return InstanceStart::First;
}

void release_single_instance(AppInner& app) {
  if (app.instance_socket_fd >= 0) {
    ::shutdown(app.instance_socket_fd, SHUT_RDWR);
    ::close(app.instance_socket_fd);
    app.instance_socket_fd = -1;
  }
  if (app.instance_lock_fd >= 0) {
    ::close(app.instance_lock_fd);
    app.instance_lock_fd = -1;
  }
}

}  // namespace vexlo::fw::detail
