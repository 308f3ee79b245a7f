#pragma once
// One accepted client connection of the bridge, and the stream the HTTP layer reads and writes it through.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include "framework/bridge/socket_io.hpp"

namespace vexlo::fw::bridge {

using Clock = std::chrono::steady_clock;

// A socket plus the bytes already read from it that no request has consumed yet. Owns the socket.
struct Connection {
  SocketHandle fd = kNoSocket;
  std::string buffered;
  std::string remote;  // the client's address, for the per-client cap

  Connection() = default;
  explicit Connection(SocketHandle socket) : fd(socket) {}
  Connection(Connection&& other) noexcept
      : fd(std::exchange(other.fd, kNoSocket)),
        buffered(std::move(other.buffered)),
        remote(std::move(other.remote)) {}
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();
};

void close_connection(Connection& conn);
// Closes after reading what the client has already sent (without waiting), so that a small unread body
// does not turn the close into a reset that could cost the client the answer it was just sent.
void close_connection_gently(Connection& conn);

// True when `data` holds a whole request head (request line and headers).
bool has_request_head(std::string_view data);

// The stream of one request on a worker. Reads come from the connection's buffer first; every read waits
// at most until the deadline. Writes are collected and sent together (status line, headers and body in
// one send where they fit) when the request is done or before the next read.
class BridgeStream final : public httplib::Stream {
 public:
  // Waits end early once `stopping` is set.
  BridgeStream(Connection& conn, Clock::time_point deadline, const std::atomic<bool>& stopping)
      : conn_(conn), deadline_(deadline), stopping_(stopping) {}
  ~BridgeStream();
  BridgeStream(const BridgeStream&) = delete;
  BridgeStream& operator=(const BridgeStream&) = delete;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, std::size_t size) override;
  ssize_t write(const char* ptr, std::size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return conn_.fd; }

  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
  // Gives bytes read but not used back: the next read returns them first.
  void unread(std::string_view bytes);
  // Everything written from now on is dropped (the connection was handed to someone else).
  void discard_writes() { discard_ = true; }
  // Sends what is held; false when the client cannot take it.
  bool flush();

 private:
  bool send_all(const char* data, std::size_t size);
  bool wait_for(bool for_write, Clock::time_point deadline) const;

  Connection& conn_;
  Clock::time_point deadline_;
  const std::atomic<bool>& stopping_;
  std::string held_;
  bool discard_ = false;
  bool failed_ = false;
};

}  // namespace vexlo::fw::bridge
