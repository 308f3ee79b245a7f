/*
 * Wraps the bridge's socket calls in one set of functions, implemented once for Winsock and once
 * for POSIX. Both transfers report through IoResult, and a failed call goes through failure(),
 * which separates "nothing possible right now" from a real error. On WouldBlock a caller can use
 * wait_socket and then try again. On Windows, init_sockets has to succeed before other calls, and
 * set_non_blocking is what keeps transfers from waiting.
 */
#include "framework/bridge/socket_io.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>

namespace vexlo::fw::bridge {

#ifdef _WIN32

bool init_sockets() {
  static std::once_flag once;
  static bool started = false;
  // Later and concurrent callers wait for the first run and then share its result, so a failed
  // start is not retried.
  std::call_once(once, [] {
    WSADATA data{};
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

void close_socket(SocketHandle socket) { ::closesocket(socket); }

void shutdown_socket(SocketHandle socket, bool write_only) { ::shutdown(socket, write_only ? SD_SEND : SD_BOTH); }

void set_no_delay(SocketHandle socket) {
  BOOL one = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
}

bool set_non_blocking(SocketHandle socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

namespace {
IoResult failure() {
  // Read straight after the failed call, since another Winsock call could replace the error.
  int error = WSAGetLastError();
  return {error == WSAEWOULDBLOCK ? IoResult::WouldBlock : IoResult::Failed, 0};
}
}  // namespace

IoResult receive_now(SocketHandle socket, char* data, std::size_t size) {
  // Sockets of the bridge are non-blocking, so a plain recv returns at once.
  int n = ::recv(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  if (n > 0) return {IoResult::Ok, static_cast<std::size_t>(n)};
  if (n == 0) return {IoResult::Closed, 0};
  return failure();
}

IoResult send_now(SocketHandle socket, std::string_view first, std::string_view second) {
  // Winsock raises no signal for a peer that went away.
  WSABUF parts[2] = {{static_cast<ULONG>(first.size()), const_cast<char*>(first.data())},
                     {static_cast<ULONG>(second.size()), const_cast<char*>(second.data())}};
  DWORD sent = 0;
  // An empty second part is left out of the send by passing a buffer count of 1.
  if (::WSASend(socket, parts, second.empty() ? 1 : 2, &sent, 0, nullptr, nullptr) != 0) return failure();
  return {IoResult::Ok, sent};
}

int wait_socket(SocketHandle socket, bool for_write, int timeout_ms) {
  WSAPOLLFD p{socket, static_cast<SHORT>(for_write ? POLLWRNORM : POLLRDNORM), 0};
  int rc = ::WSAPoll(&p, 1, timeout_ms);
  // Folds the count of ready sockets and SOCKET_ERROR into 1, 0 or -1.
  return rc > 0 ? 1 : rc == 0 ? 0 : -1;
}

#else

bool init_sockets() { return true; }

void close_socket(SocketHandle socket) { ::close(socket); }

void shutdown_socket(SocketHandle socket, bool write_only) { ::shutdown(socket, write_only ? SHUT_WR : SHUT_RDWR); }

void set_no_delay(SocketHandle socket) {
  int one = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// Nothing to switch here, because MSG_DONTWAIT on each transfer has the same effect.
bool set_non_blocking(SocketHandle) { return true; }

namespace {
IoResult failure() { return {errno == EAGAIN || errno == EWOULDBLOCK ? IoResult::WouldBlock : IoResult::Failed, 0}; }
}  // namespace

// `size` must be above zero: recv returns 0 for an empty buffer too, which would read as Closed.
IoResult receive_now(SocketHandle socket, char* data, std::size_t size) {
  ssize_t n;
  do {
    // A signal may interrupt the call before any data moved, so EINTR repeats it rather than
    // counting as failure.
    n = ::recv(socket, data, size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return {IoResult::Ok, static_cast<std::size_t>(n)};
  if (n == 0) return {IoResult::Closed, 0};
  return failure();
}

IoResult send_now(SocketHandle socket, std::string_view first, std::string_view second) {
  iovec parts[2] = {{const_cast<char*>(first.data()), first.size()}, {const_cast<char*>(second.data()), second.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = second.empty() ? 1 : 2;
  ssize_t n;
  do {
    // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE, which by default
    // ends the process.
    n = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // The count spans both parts and may fall short: with parts of 100 and 50 bytes, 120 means 20
  // bytes of the second went out and 30 remain.
  if (n >= 0) return {IoResult::Ok, static_cast<std::size_t>(n)};
  return failure();
}

int wait_socket(SocketHandle socket, bool for_write, int timeout_ms) {
  pollfd p{socket, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeout_ms);
    // Also reached on POLLERR or POLLHUP, so 1 means the next transfer will not block, not that it
    // will succeed.
    if (rc > 0) return 1;
    if (rc == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

#endif

void socket_address(SocketHandle socket, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  int rc = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len);
  // Cleared first, so that every early return leaves the documented empty result.
  ip.clear();
  port = 0;
  if (rc != 0 || addr.ss_family != AF_INET) return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
  std::array<char, INET_ADDRSTRLEN> text{};
  if (::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size())) ip = text.data();
  // The port is stored in network byte order: bytes 0x1F 0x90 become 8080.
  port = ntohs(in->sin_port);
}

}  // namespace vexlo::fw::bridge
