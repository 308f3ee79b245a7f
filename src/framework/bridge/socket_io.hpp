#pragma once
// The few socket calls the bridge makes, the same on POSIX and Winsock: handles, closing, transfers that
// never wait and never raise SIGPIPE, a bounded wait for one socket, and addresses.
#ifdef _WIN32
#include <winsock2.h>
#endif

#include <cstddef>
#include <string>
#include <string_view>

namespace vexlo::fw::bridge {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

// Winsock is started once per process (nothing to do on POSIX); false when it cannot be.
bool init_sockets();

void close_socket(SocketHandle socket);
void shutdown_socket(SocketHandle socket, bool write_only);
void set_no_delay(SocketHandle socket);
// Transfers on this socket return at once (Windows: ioctlsocket; POSIX transfers say so per call).
bool set_non_blocking(SocketHandle socket);

struct IoResult {
  enum State { Ok, WouldBlock, Closed, Failed } state = Ok;
  std::size_t bytes = 0;
};
// At most `size` bytes of what has arrived; Closed when the peer has ended its side.
IoResult receive_now(SocketHandle socket, char* data, std::size_t size);
// `first` then `second`, as much as fits now, in one gathered send.
IoResult send_now(SocketHandle socket, std::string_view first, std::string_view second = {});

// 1 when the socket can be read (or written), 0 when `timeout_ms` passed, -1 on failure.
int wait_socket(SocketHandle socket, bool for_write, int timeout_ms);

// The IPv4 address and port of the peer or of this end; empty and 0 for anything else.
void socket_address(SocketHandle socket, bool peer, std::string& ip, int& port);

}  // namespace vexlo::fw::bridge
