#pragma once
// Readiness of many sockets from one thread, and a wake-up other threads can pull: epoll and an eventfd on
// Linux, WSAPoll and a loopback datagram socket that sends to itself on Windows.
#include <memory>
#include <unordered_map>
#include <vector>

#include "framework/bridge/socket_io.hpp"

namespace vexlo::fw::bridge {

// Wakes a thread waiting in its poller; safe from any thread and after the poller has gone.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  bool valid() const { return handle_ != kNoSocket; }
  SocketHandle handle() const { return handle_; }
  void wake() const;
  // Takes back every wake-up given so far.
  void clear() const;

 private:
  SocketHandle handle_ = kNoSocket;
};

class Poller {
 public:
  struct Ready {
    SocketHandle socket;
    bool readable = false;  // data, or the end of the peer's side
    bool writable = false;
    bool failed = false;  // hung up or in error
  };

  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  bool valid() const;
  // Every socket is watched for reading; `writable` adds writing.
  bool add(SocketHandle socket, bool writable = false);
  bool modify(SocketHandle socket, bool writable);
  void remove(SocketHandle socket);
  // Waits at most `timeout_ms` and fills `ready` (empty after a time-out or a failed wait).
  void wait(std::vector<Ready>& ready, int timeout_ms);

 private:
#ifdef _WIN32
  std::unordered_map<SocketHandle, bool> watched_;  // socket → also for writing
#else
  int epoll_fd_ = -1;
#endif
};

}  // namespace vexlo::fw::bridge
