#include "framework/bridge/poller.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#endif

namespace vexlo::fw::bridge {

#ifdef _WIN32

WakeSignal::WakeSignal() {
  if (!init_sockets()) return;
  // A datagram socket connected to its own address: a byte sent to it makes it readable, and nothing
  // from another address is taken in.
  SocketHandle s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof(addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || !set_non_blocking(s)) {
    ::closesocket(s);
    return;
  }
  handle_ = s;
}

WakeSignal::~WakeSignal() {
  if (handle_ != kNoSocket) ::closesocket(handle_);
}

void WakeSignal::wake() const {
  if (handle_ == kNoSocket) return;
  char one = 1;
  ::send(handle_, &one, 1, 0);  // a full buffer means the thread is woken already
}

void WakeSignal::clear() const {
  if (handle_ == kNoSocket) return;
  char scratch[64];
  while (::recv(handle_, scratch, sizeof(scratch), 0) > 0) {
  }
}

Poller::Poller() { init_sockets(); }
Poller::~Poller() = default;

bool Poller::valid() const { return true; }

bool Poller::add(SocketHandle socket, bool writable) { return watched_.emplace(socket, writable).second; }

bool Poller::modify(SocketHandle socket, bool writable) {
  auto it = watched_.find(socket);
  if (it == watched_.end()) return false;
  it->second = writable;
  return true;
}

void Poller::remove(SocketHandle socket) { watched_.erase(socket); }

void Poller::wait(std::vector<Ready>& ready, int timeout_ms) {
  ready.clear();
  std::vector<WSAPOLLFD> fds;
  fds.reserve(watched_.size());
  for (const auto& [socket, writable] : watched_)
    fds.push_back(WSAPOLLFD{socket, static_cast<SHORT>(POLLRDNORM | (writable ? POLLWRNORM : 0)), 0});
  if (fds.empty()) {
    ::Sleep(static_cast<DWORD>(timeout_ms));
    return;
  }
  if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms) <= 0) return;
  for (const auto& p : fds) {
    if (!p.revents) continue;
    ready.push_back(Ready{p.fd, (p.revents & POLLRDNORM) != 0, (p.revents & POLLWRNORM) != 0,
                          (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0});
  }
}

#else

WakeSignal::WakeSignal() : handle_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeSignal::~WakeSignal() {
  if (handle_ >= 0) ::close(handle_);
}

void WakeSignal::wake() const {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(handle_, &one, sizeof(one));
}

void WakeSignal::clear() const {
  std::uint64_t value = 0;
  [[maybe_unused]] auto n = ::read(handle_, &value, sizeof(value));
}

Poller::Poller() : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {}

Poller::~Poller() {
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

bool Poller::valid() const { return epoll_fd_ >= 0; }

namespace {
epoll_event interest(SocketHandle socket, bool writable) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | (writable ? EPOLLOUT : 0u);
  ev.data.fd = socket;
  return ev;
}
}  // namespace

bool Poller::add(SocketHandle socket, bool writable) {
  epoll_event ev = interest(socket, writable);
  return epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, socket, &ev) == 0;
}

bool Poller::modify(SocketHandle socket, bool writable) {
  epoll_event ev = interest(socket, writable);
  return epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, socket, &ev) == 0;
}

void Poller::remove(SocketHandle socket) { epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, socket, nullptr); }

void Poller::wait(std::vector<Ready>& ready, int timeout_ms) {
  ready.clear();
  std::array<epoll_event, 64> events{};
  int n = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout_ms);
  for (int i = 0; i < n; ++i) {
    const auto e = events[i].events;
    ready.push_back(Ready{events[i].data.fd, (e & (EPOLLIN | EPOLLRDHUP)) != 0, (e & EPOLLOUT) != 0,
                          (e & (EPOLLHUP | EPOLLERR)) != 0});
  }
}

#endif

}  // namespace vexlo::fw::bridge
