#include "framework/bridge/connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace vexlo::fw::bridge {
namespace {

// Small answers are collected into one send; beyond this a body goes out in a second gathered write.
constexpr std::size_t kHoldLimit = 64 * 1024;
// A client that takes none of its answer for this long is given up.
constexpr auto kWriteTimeout = std::chrono::seconds(10);
constexpr std::size_t kReadChunk = 16 * 1024;
// What a gentle close reads (and drops) from a client that is still sending.
constexpr std::size_t kGentleDrain = 256 * 1024;

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ip.clear();
  port = 0;
  if (rc != 0 || addr.ss_family != AF_INET) return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
  std::array<char, INET_ADDRSTRLEN> text{};
  if (inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size())) ip = text.data();
  port = ntohs(in->sin_port);
}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close_connection(*this);
    fd = std::exchange(other.fd, -1);
    buffered = std::move(other.buffered);
    remote = std::move(other.remote);
  }
  return *this;
}

Connection::~Connection() { close_connection(*this); }

void close_connection(Connection& conn) {
  if (conn.fd < 0) return;
  ::shutdown(conn.fd, SHUT_RDWR);
  ::close(conn.fd);
  conn.fd = -1;
}

void close_connection_gently(Connection& conn) {
  if (conn.fd < 0) return;
  ::shutdown(conn.fd, SHUT_WR);
  std::array<char, kReadChunk> scratch{};
  for (std::size_t drained = 0; drained < kGentleDrain;) {
    ssize_t n = ::recv(conn.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  close_connection(conn);
}

bool has_request_head(std::string_view data) { return data.find("\r\n\r\n") != std::string_view::npos; }

bool BridgeStream::wait_for(short events, Clock::time_point deadline) const {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || stopping_.load()) return false;
    pollfd p{conn_.fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

bool BridgeStream::is_readable() const { return !conn_.buffered.empty() || wait_for(POLLIN, deadline_); }

bool BridgeStream::is_writable() const { return !failed_ && conn_.fd >= 0; }

ssize_t BridgeStream::read(char* ptr, std::size_t size) {
  // An answer held back must reach the client before we wait for more of its request (100-continue).
  if (!held_.empty() && !flush()) return -1;
  if (conn_.buffered.empty()) {
    if (!wait_for(POLLIN, deadline_)) return -1;
    conn_.buffered.resize(kReadChunk);
    ssize_t n;
    do {
      n = ::recv(conn_.fd, conn_.buffered.data(), conn_.buffered.size(), 0);
    } while (n < 0 && errno == EINTR);
    conn_.buffered.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n <= 0) return n;
  }
  std::size_t count = std::min(size, conn_.buffered.size());
  std::memcpy(ptr, conn_.buffered.data(), count);
  conn_.buffered.erase(0, count);
  return static_cast<ssize_t>(count);
}

ssize_t BridgeStream::write(const char* ptr, std::size_t size) {
  if (discard_) return static_cast<ssize_t>(size);
  if (failed_) return -1;
  if (held_.size() + size <= kHoldLimit) {
    held_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  if (!held_.empty()) {
    // Head and body leave in one gathered write.
    iovec parts[2] = {{held_.data(), held_.size()}, {const_cast<char*>(ptr), size}};
    std::size_t total = held_.size() + size;
    ssize_t n;
    do {
      n = ::writev(conn_.fd, parts, 2);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN) {
      failed_ = true;
      return -1;
    }
    std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (sent >= total) {
      held_.clear();
      return static_cast<ssize_t>(size);
    }
    if (sent < held_.size()) {
      held_.erase(0, sent);
      if (!send_all(held_.data(), held_.size())) return -1;
      sent = 0;
    } else {
      sent -= held_.size();
    }
    held_.clear();
    if (!send_all(ptr + sent, size - sent)) return -1;
    return static_cast<ssize_t>(size);
  }
  return send_all(ptr, size) ? static_cast<ssize_t>(size) : -1;
}

bool BridgeStream::flush() {
  if (held_.empty() || discard_) return !failed_;
  bool ok = send_all(held_.data(), held_.size());
  held_.clear();
  return ok;
}

bool BridgeStream::send_all(const char* data, std::size_t size) {
  const auto deadline = Clock::now() + kWriteTimeout;
  while (size > 0) {
    ssize_t n = ::send(conn_.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(POLLOUT, deadline)) continue;
    failed_ = true;
    return false;
  }
  return true;
}

void BridgeStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  address_of(conn_.fd, true, ip, port);
}

void BridgeStream::get_local_ip_and_port(std::string& ip, int& port) const {
  address_of(conn_.fd, false, ip, port);
}

}  // namespace vexlo::fw::bridge
