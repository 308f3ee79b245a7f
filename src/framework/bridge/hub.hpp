#pragma once
// The connections of the bridge that hold no worker: those waiting for their next request head (new or
// kept alive) and the open event streams. One thread watches them all.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "framework/bridge/connection.hpp"
#include "framework/bridge/poller.hpp"
#include "framework/host.hpp"

namespace vexlo::fw::bridge {

struct HubLimits {
  // A request head must be complete this long after its connection is parked (new or after an answer).
  std::chrono::milliseconds head_timeout{10'000};
  // Connections of one client address waiting for a head; beyond it the oldest is closed.
  std::size_t waiting_per_client = 32;
  std::size_t max_head_bytes = 64 * 1024;
  // An event stream whose page has taken none of this much is closed.
  std::size_t max_stream_backlog = 16u << 20;
  std::chrono::milliseconds keep_alive_comment{1'000};
};

// What an event stream has yet to send, in order. An event's payload is sent from the text the pages
// share, not copied into the stream: a picture's megabytes are framed without being moved.
class StreamOut {
 public:
  void add(std::string text);
  void add(std::shared_ptr<const std::string> text);
  bool empty() const { return parts_.empty(); }
  // The bytes not sent yet.
  std::size_t size() const { return bytes_; }
  // The unsent rest of the first part, and the second part.
  std::string_view first() const;
  std::string_view second() const;
  // Drops `sent` bytes from the front.
  void consume(std::size_t sent);

 private:
  struct Part {
    std::string own;
    std::shared_ptr<const std::string> shared;
    std::string_view text() const { return shared ? std::string_view(*shared) : std::string_view(own); }
  };
  std::deque<Part> parts_;
  std::size_t first_sent_ = 0;  // of parts_.front()
  std::size_t bytes_ = 0;
};

class ConnectionHub {
 public:
  // Receives each connection whose request head has arrived whole.
  using Dispatch = std::function<void(Connection)>;

  ConnectionHub(HubLimits limits, Dispatch dispatch);
  ~ConnectionHub();
  ConnectionHub(const ConnectionHub&) = delete;
  ConnectionHub& operator=(const ConnectionHub&) = delete;

  bool start();
  // Closes every connection it holds (ending their streams) and joins its thread; later ones are closed
  // as they come.
  void stop();

  void park(Connection conn);
  // `head` is sent first (the answer's status line and headers); `on_end` runs once when the stream ends.
  void add_stream(Connection conn, std::string head, std::shared_ptr<PageChannel> channel,
                  std::function<void()> on_end);

 private:
  struct Waiting {
    Connection conn;
    Clock::time_point deadline;
    std::uint64_t order = 0;
  };
  struct Stream {
    Connection conn;
    std::shared_ptr<PageChannel> channel;
    std::function<void()> on_end;
    StreamOut out;
    Clock::time_point last_write;
    bool watching_out = false;
  };
  struct Incoming {
    Connection conn;
    std::string head;
    std::shared_ptr<PageChannel> channel;  // none: a connection to park
    std::function<void()> on_end;
  };

  void run();
  void accept_incoming();
  void admit_waiting(Connection conn);
  void enforce_client_cap(const std::string& remote);
  void read_waiting(SocketHandle fd);
  void close_waiting(SocketHandle fd);
  void pump(Stream& stream);
  bool send_out(Stream& stream);
  void end_stream(SocketHandle fd, bool finished);
  int next_timeout_ms() const;
  void expire();

  HubLimits limits_;
  Dispatch dispatch_;
  std::shared_ptr<WakeSignal> waker_;
  Poller poller_;
  std::thread thread_;

  std::mutex mutex_;  // guards incoming_ and stopping_
  std::vector<Incoming> incoming_;
  bool stopping_ = false;

  // Owned by the hub's thread.
  std::unordered_map<SocketHandle, Waiting> waiting_;
  std::unordered_map<SocketHandle, Stream> streams_;
  std::uint64_t next_order_ = 0;
};

}  // namespace vexlo::fw::bridge
