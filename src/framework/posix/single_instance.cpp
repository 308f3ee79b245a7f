// Single-instance guard: the first process holds an flock on "<identifier>.lock" and listens on
// "<identifier>.sock"; a later process finds the lock taken, hands its arguments over the socket and ends.
// A killed first process releases the lock with its death, so a stale socket never blocks a start.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "framework/app_inner.hpp"
#include "framework/desktop.hpp"
#include "framework/instance_message.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace vexlo::fw::detail {
namespace {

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

bool write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::write(fd, data.data() + sent, data.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string read_all(int fd, std::size_t limit) {
  std::string data;
  char buf[4096];
  while (data.size() < limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

// Second process: hand over arguments and working folder; the first may still be binding its socket.
void hand_over(const std::filesystem::path& socket_path) {
  std::string message = own_instance_message();
  sockaddr_un addr;
  if (!fill_address(addr, socket_path)) return;
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      write_all(fd, message);
      ::shutdown(fd, SHUT_WR);
      read_all(fd, 16);  // the first instance's acknowledgement
      ::close(fd);
      return;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void serve(std::weak_ptr<AppInner> weak, int listen_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::string data = read_all(fd, 1 << 20);
    write_all(fd, "ok");
    ::close(fd);
    auto app = weak.lock();
    if (!app) return;
    deliver_instance_message(app, data);
  }
}

}  // namespace

bool acquire_single_instance(AppInner& app) {
  auto dir = runtime_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto lock_path = dir / (app.config.identifier + ".lock");
  auto socket_path = dir / (app.config.identifier + ".sock");
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return true;  // cannot guard: run rather than refuse
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    hand_over(socket_path);
    return false;
  }
  app.instance_lock_fd = lock_fd;
  ::unlink(socket_path.c_str());
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  if (listen_fd < 0 || !fill_address(addr, socket_path) ||
      ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd, 8) != 0) {
    if (listen_fd >= 0) ::close(listen_fd);
    return true;
  }
  ::chmod(socket_path.c_str(), 0600);
  app.instance_socket_fd = listen_fd;
  std::thread(serve, app.weak_from_this(), listen_fd).detach();
  return true;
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
