/*
 * Owns the bridge's client sockets and carries one request's bytes over them with bounded waits.
 * Reads are served from the connection's buffer and go to the socket only when that is empty.
 * Writes gather in held_ until a flush, the next read or an overflow of the hold limit sends them.
 * A failed send sets failed_, after which further writes are refused. Buffers that may hold
 * secrets are wiped as they are given up.
 */
#include "framework/bridge/connection.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "util/wipe.hpp"

namespace vexlo::fw::bridge {
namespace {

// Small answers are collected into one send; beyond this a body goes out in a second gathered write.
constexpr std::size_t kHoldLimit = 64 * 1024;
// A client that takes none of its answer for this long is given up.
constexpr auto kWriteTimeout = std::chrono::seconds(10);
constexpr std::size_t kReadChunk = 16 * 1024;
// What a gentle close reads (and drops) from a client that is still sending.
constexpr std::size_t kGentleDrain = 256 * 1024;

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The socket held so far is closed before the new one is taken over. The source is left with
    // kNoSocket, so its destructor cannot close the socket that moved here.
    close_connection(*this);
    fd = std::exchange(other.fd, kNoSocket);
    buffered = std::move(other.buffered);
    remote = std::move(other.remote);
  }
  return *this;
}

Connection::~Connection() { close_connection(*this); }

void close_connection(Connection& conn) {
  // What the client sent holds its token and maybe secrets of the vault.
  wipe_text(conn.buffered);
  if (conn.fd == kNoSocket) return;
  shutdown_socket(conn.fd, false);
  close_socket(conn.fd);
  // Forgetting the handle makes a second call harmless; otherwise it could close an unrelated
  // socket that was given the same number.
  conn.fd = kNoSocket;
}

void close_connection_gently(Connection& conn) {
  if (conn.fd == kNoSocket) return;
  shutdown_socket(conn.fd, true);
  std::array<char, kReadChunk> scratch{};
  // The cap keeps a client that never stops sending from holding up the close; having nothing more
  // to read ends the loop too.
  for (std::size_t drained = 0; drained < kGentleDrain;) {
    IoResult got = receive_now(conn.fd, scratch.data(), scratch.size());
    if (got.state != IoResult::Ok) break;
    drained += got.bytes;
  }
  sodium_memzero(scratch.data(), scratch.size());
  close_connection(conn);
}

bool has_request_head(std::string_view data) { return data.find("\r\n\r\n") != std::string_view::npos; }

bool BridgeStream::wait_for(bool for_write, Clock::time_point deadline) const {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || stopping_.load()) return false;
    // Waiting in slices of at most 200 ms lets a change of stopping_ be noticed long before a
    // distant deadline.
    int rc = wait_socket(conn_.fd, for_write, static_cast<int>(std::min<long long>(left, 200)));
    if (rc > 0) return true;
    if (rc < 0) return false;
  }
}

// Held bytes are wiped here, not sent, so an answer needs a flush before the stream goes.
BridgeStream::~BridgeStream() { wipe_text(held_); }

void BridgeStream::unread(std::string_view bytes) {
  std::string joined;
  // Reserving the full size keeps the appends from reallocating and leaving an unwiped copy
  // behind.
  joined.reserve(bytes.size() + conn_.buffered.size());
  joined.append(bytes);
  joined.append(conn_.buffered);
  wipe_text(conn_.buffered);
  conn_.buffered.swap(joined);
}

bool BridgeStream::is_readable() const { return !conn_.buffered.empty() || wait_for(false, deadline_); }

bool BridgeStream::is_writable() const { return !failed_ && conn_.fd != kNoSocket; }

ssize_t BridgeStream::read(char* ptr, std::size_t size) {
  // An answer held back must reach the client before we wait for more of its request (100-continue).
  if (!held_.empty() && !flush()) return -1;
  // Returns 0 when the client closed, and -1 on timeout, stop or failure. A receive that brought
  // nothing leaves the buffer empty, and the loop waits again.
  while (conn_.buffered.empty()) {
    if (!wait_for(false, deadline_)) return -1;
    conn_.buffered.resize(kReadChunk);
    IoResult got = receive_now(conn_.fd, conn_.buffered.data(), conn_.buffered.size());
    conn_.buffered.resize(got.bytes);
    if (got.state == IoResult::Closed) return 0;
    if (got.state == IoResult::Failed) return -1;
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
    append_wiping(held_, std::string_view(ptr, size));
    return static_cast<ssize_t>(size);
  }
  if (!held_.empty()) {
    // Head and body leave in one gathered write.
    std::size_t total = held_.size() + size;
    IoResult put = send_now(conn_.fd, held_, std::string_view(ptr, size));
    if (put.state == IoResult::Failed || put.state == IoResult::Closed) {
      failed_ = true;
      return -1;
    }
    std::size_t sent = put.bytes;
    if (sent >= total) {
      wipe_text(held_);
      return static_cast<ssize_t>(size);
    }
    // With 200 bytes held and a body of 70000, a send of 150 leaves 50 held bytes to go out before
    // the whole body. A send of 1200 covers the held part and 1000 of the body, which resumes at
    // offset 1000.
    if (sent < held_.size()) {
      held_.erase(0, sent);
      if (!send_all(held_.data(), held_.size())) return -1;
      sent = 0;
    } else {
      sent -= held_.size();
    }
    wipe_text(held_);
    if (!send_all(ptr + sent, size - sent)) return -1;
    return static_cast<ssize_t>(size);
  }
  return send_all(ptr, size) ? static_cast<ssize_t>(size) : -1;
}

bool BridgeStream::flush() {
  if (held_.empty() || discard_) return !failed_;
  bool ok = send_all(held_.data(), held_.size());
  wipe_text(held_);  // answers carry the results of vault commands
  return ok;
}

bool BridgeStream::send_all(const char* data, std::size_t size) {
  const auto deadline = Clock::now() + kWriteTimeout;
  while (size > 0) {
    IoResult put = send_now(conn_.fd, std::string_view(data, size));
    if (put.state == IoResult::Ok && put.bytes > 0) {
      data += put.bytes;
      size -= put.bytes;
      continue;
    }
    // A send that reports Ok but moved no bytes is treated as a failure, so the loop cannot spin
    // on it.
    if (put.state == IoResult::WouldBlock && wait_for(true, deadline)) continue;
    failed_ = true;
    return false;
  }
  return true;
}

void BridgeStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  socket_address(conn_.fd, true, ip, port);
}

void BridgeStream::get_local_ip_and_port(std::string& ip, int& port) const {
  socket_address(conn_.fd, false, ip, port);
}

}  // namespace vexlo::fw::bridge
