/*
 * Keeps idle connections and server-sent event streams on one thread, so neither ties up a worker.
 * Other threads hand connections over through incoming_ under the mutex and wake the loop; the
 * waiting and stream maps are used by the hub thread without a lock. A waiting connection is read
 * until its request head is complete and then leaves through dispatch_. A stream's channel wakes
 * the loop through its listener, and pump moves the events into the stream's output for send_out.
 * stop ends the loop, joins the thread and closes whatever was still queued.
 */
#include "framework/bridge/hub.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "framework/threads.hpp"
#include "util/wipe.hpp"
#include "util/wipe_registers.hpp"

namespace vexlo::fw::bridge {
namespace {

constexpr std::size_t kReadChunk = 16 * 1024;

std::string remote_address(SocketHandle fd) {
  std::string ip;
  int port = 0;
  socket_address(fd, true, ip, port);
  return ip;
}

// Frames text for chunked transfer with its length in hex: "hi" becomes "2\r\nhi\r\n". Empty text
// would come out as the chunk that ends the body, so it must not be passed here.
std::string chunk(std::string_view text) {
  char size[24];
  std::snprintf(size, sizeof(size), "%zx\r\n", text.size());
  std::string out = size;
  out += text;
  out += "\r\n";
  return out;
}

// A line break inside an event name would start a new field of the event.
std::string one_line(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

std::string sse_event(const PageEvent& event) {
  std::string out = "event: " + one_line(event.name) + "\n";
  // A browser does not deliver an event without data, so an empty payload is sent as "null". A
  // payload of two lines becomes two "data: " lines, and the blank line after them ends the event.
  std::string_view data = event.data().empty() ? std::string_view("null") : std::string_view(event.data());
  while (true) {
    auto end = data.find('\n');
    std::string_view line = data.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "data: ";
    out += line;
    out += '\n';
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  out += '\n';
  return out;
}

// An event as its chunk of the stream: for a payload of one line (compact JSON), a head and a tail
// around the shared payload text; anything else framed line by line into one text.
void add_event_chunk(const PageEvent& event, StreamOut& out) {
  const std::string& data = event.data();
  if (data.empty() || data.find('\n') != std::string::npos || data.back() == '\r') {
    out.add(chunk(sse_event(event)));
    return;
  }
  const std::string head = "event: " + one_line(event.name) + "\ndata: ";
  char size[24];
  // The 2 counts the newlines that end the event; the CRLF after them is chunk framing and stays
  // out of the size. For the name "tick" and the payload "{}" that is 18 + 2 + 2 = 22, written as
  // 16 in hex.
  std::snprintf(size, sizeof(size), "%zx\r\n", head.size() + data.size() + 2);
  out.add(size + head);
  out.add(event.text);
  out.add("\n\n\r\n");
}

}  // namespace

void StreamOut::add(std::string text) {
  if (text.empty()) return;
  bytes_ += text.size();
  parts_.push_back(Part{std::move(text), nullptr});
}

void StreamOut::add(std::shared_ptr<const std::string> text) {
  if (!text || text->empty()) return;
  bytes_ += text->size();
  parts_.push_back(Part{{}, std::move(text)});
}

std::string_view StreamOut::first() const {
  return parts_.empty() ? std::string_view() : parts_.front().text().substr(first_sent_);
}

std::string_view StreamOut::second() const { return parts_.size() < 2 ? std::string_view() : parts_[1].text(); }

// `sent` must not exceed the bytes still queued. With parts of 10 and 30 bytes, 25 sent drops the
// first part and sets first_sent_ to 15, where first() resumes. A part sent to its last byte is
// popped, so the front one always has something left.
void StreamOut::consume(std::size_t sent) {
  bytes_ -= sent;
  while (sent > 0) {
    const std::size_t left = parts_.front().text().size() - first_sent_;
    if (sent < left) {
      first_sent_ += sent;
      return;
    }
    sent -= left;
    parts_.pop_front();
    first_sent_ = 0;
  }
}

ConnectionHub::ConnectionHub(HubLimits limits, Dispatch dispatch)
    : limits_(limits), dispatch_(std::move(dispatch)), waker_(std::make_shared<WakeSignal>()) {}

ConnectionHub::~ConnectionHub() { stop(); }

bool ConnectionHub::start() {
  if (!poller_.valid() || !waker_->valid() || !poller_.add(waker_->handle())) return false;
  try {
    thread_ = std::thread([this] {
      set_current_thread_name("bridge-hub");
      run_guarded([this] { run(); });
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ConnectionHub::stop() {
  {
    // Setting the flag under the mutex splits arrivals cleanly: a connection queued before it is
    // closed by the loop or by the sweep below, and a later one is refused by park or add_stream.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  waker_->wake();
  if (thread_.joinable()) thread_.join();
  // Whatever arrived after the thread ended.
  std::vector<Incoming> late;
  {
    std::lock_guard lock(mutex_);
    late.swap(incoming_);
  }
  for (auto& item : late) {
    close_connection(item.conn);
    if (item.on_end) item.on_end();
  }
}

void ConnectionHub::park(Connection conn) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      incoming_.push_back(Incoming{std::move(conn), {}, nullptr, nullptr});
    }
  }
  waker_->wake();  // when stopping, `conn` closes its socket as it goes
}

void ConnectionHub::add_stream(Connection conn, std::string head, std::shared_ptr<PageChannel> channel,
                               std::function<void()> on_end) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      incoming_.push_back(Incoming{std::move(conn), std::move(head), std::move(channel), std::move(on_end)});
      on_end = nullptr;
    }
  }
  // Queuing clears on_end, so a callback still set here means the hub is stopping. It runs outside
  // the lock, which lets it call back into the hub.
  if (on_end) {
    close_connection(conn);
    on_end();
  }
  waker_->wake();
}

void ConnectionHub::run() {
  std::vector<Poller::Ready> ready;
  for (;;) {
    poller_.wait(ready, next_timeout_ms());
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    bool woken = false;
    for (const auto& event : ready) {
      SocketHandle fd = event.socket;
      if (fd == waker_->handle()) {
        woken = true;
        continue;
      }
      if (waiting_.contains(fd)) {
        read_waiting(fd);
      } else if (auto it = streams_.find(fd); it != streams_.end()) {
        if (event.readable || event.failed) {
          // A page sends nothing on its stream: data or an end both mean it is gone or misbehaving.
          end_stream(fd, false);
          continue;
        }
        if (!send_out(it->second)) end_stream(fd, false);
      }
    }
    if (woken) {
      // The signal is cleared before the queue and channels are looked at: a wake that comes
      // during that work then stays pending for the next round, where clearing afterwards would
      // lose it.
      waker_->clear();
      accept_incoming();
      // A channel listener woke us: hand over what the pages' channels hold.
      std::vector<SocketHandle> fds;
      // The signal does not say which channel fired, so every stream is pumped. The handles are
      // copied first because pump can erase its stream from the map.
      for (auto& [fd, stream] : streams_) fds.push_back(fd);
      for (SocketHandle fd : fds) {
        if (auto it = streams_.find(fd); it != streams_.end()) pump(it->second);
      }
    }
    expire();
  }
  std::vector<SocketHandle> fds;
  for (auto& [fd, w] : waiting_) fds.push_back(fd);
  for (SocketHandle fd : fds) close_waiting(fd);
  fds.clear();
  for (auto& [fd, s] : streams_) fds.push_back(fd);
  for (SocketHandle fd : fds) end_stream(fd, true);
}

void ConnectionHub::accept_incoming() {
  std::vector<Incoming> items;
  {
    std::lock_guard lock(mutex_);
    items.swap(incoming_);
  }
  for (auto& item : items) {
    // Only streams come with a channel; without one the connection was parked to wait for its next
    // request.
    if (!item.channel) {
      admit_waiting(std::move(item.conn));
      continue;
    }
    SocketHandle fd = item.conn.fd;
    if (!poller_.add(fd)) {
      close_connection(item.conn);
      if (item.on_end) item.on_end();
      continue;
    }
    // The listener holds its own reference to the waker, so a late call from another thread never
    // touches a destroyed one.
    auto waker = waker_;
    // The listener is set before the pump below: an event pushed earlier is popped there, and one
    // pushed later wakes the loop.
    item.channel->set_listener([waker] { waker->wake(); });
    // The first bytes after the head tell the page that it is attached.
    Stream stream{std::move(item.conn), item.channel, std::move(item.on_end), {}, Clock::now(), false};
    stream.out.add(item.head + chunk(": attached\n\n"));
    auto& placed = streams_.emplace(fd, std::move(stream)).first->second;
    pump(placed);
  }
}

void ConnectionHub::admit_waiting(Connection conn) {
  if (conn.remote.empty()) conn.remote = remote_address(conn.fd);
  SocketHandle fd = conn.fd;
  // The address is copied because `conn` is moved away before the cap is checked.
  std::string remote = conn.remote;
  Waiting waiting{std::move(conn), Clock::now() + limits_.head_timeout, next_order_++};
  if (has_request_head(waiting.conn.buffered)) {
    dispatch_(std::move(waiting.conn));  // a request that came right behind the last one
    return;
  }
  if (!poller_.add(fd)) {
    close_connection(waiting.conn);
    return;
  }
  waiting_.emplace(fd, std::move(waiting));
  read_waiting(fd);  // the head may be there already
  // The read may already have dispatched or closed the connection, and then there is nothing new
  // to count.
  if (waiting_.contains(fd)) enforce_client_cap(remote);
}

void ConnectionHub::enforce_client_cap(const std::string& remote) {
  // One client may not hold more than its share of waiting connections: its oldest make room.
  for (;;) {
    std::size_t same = 0;
    SocketHandle oldest = kNoSocket;
    std::uint64_t oldest_order = UINT64_MAX;
    for (auto& [fd, w] : waiting_) {
      if (w.conn.remote != remote) continue;
      ++same;
      // Order numbers grow with each admission, so the lowest is the connection waiting longest.
      // With a limit of 4 and five waiting, one pass closes the oldest and the next finds four and
      // returns.
      if (w.order < oldest_order) {
        oldest_order = w.order;
        oldest = fd;
      }
    }
    if (same <= limits_.waiting_per_client) return;
    close_waiting(oldest);
  }
}

void ConnectionHub::read_waiting(SocketHandle fd) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  Connection& conn = it->second.conn;
  std::array<char, kReadChunk> buffer{};
  // The head holds the token, and what came with it maybe a vault call's body.
  struct Zero {
    std::array<char, kReadChunk>& b;
    ~Zero() {
      sodium_memzero(b.data(), b.size());
      wipe_vector_registers();
    }
  } zero{buffer};
  while (!has_request_head(conn.buffered)) {
    if (conn.buffered.size() >= limits_.max_head_bytes) return close_waiting(fd);
    // The room shrinks as the limit nears: with a limit of 65536 and 60000 bytes held, at most
    // 5536 are read. The test above keeps it from reaching zero.
    std::size_t room = std::min(buffer.size(), limits_.max_head_bytes - conn.buffered.size());
    IoResult got = receive_now(fd, buffer.data(), room);
    if (got.state == IoResult::Ok) {
      append_wiping(conn.buffered, std::string_view(buffer.data(), got.bytes));
      continue;
    }
    if (got.state == IoResult::WouldBlock) return;
    return close_waiting(fd);  // the client closed or the socket failed
  }
  // The socket leaves the poller before dispatch_ gets it, so the hub no longer reacts to a
  // connection someone else reads. `conn` refers into the map entry and has to be moved out before
  // the erase.
  poller_.remove(fd);
  Connection ready = std::move(conn);
  waiting_.erase(it);
  dispatch_(std::move(ready));
}

void ConnectionHub::close_waiting(SocketHandle fd) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  poller_.remove(fd);
  close_connection(it->second.conn);
  waiting_.erase(it);
}

void ConnectionHub::pump(Stream& stream) {
  SocketHandle fd = stream.conn.fd;
  while (auto event = stream.channel->pop(std::chrono::milliseconds(0))) add_event_chunk(*event, stream.out);
  if (stream.channel->closed()) {
    stream.out.add("0\r\n\r\n");
    send_out(stream);
    // end_stream destroys what `stream` refers to, so it must not be used after this call.
    return end_stream(fd, false);
  }
  // The backlog is measured before sending, so a page that falls too far behind its events is
  // dropped instead of growing the queue without bound.
  if (stream.out.size() > limits_.max_stream_backlog || !send_out(stream)) end_stream(fd, false);
}

bool ConnectionHub::send_out(Stream& stream) {
  while (!stream.out.empty()) {
    IoResult put = send_now(stream.conn.fd, stream.out.first(), stream.out.second());
    if (put.state == IoResult::Ok && put.bytes > 0) {
      stream.out.consume(put.bytes);
      stream.last_write = Clock::now();
      continue;
    }
    if (put.state == IoResult::WouldBlock) break;
    return false;
  }
  // An idle socket is nearly always writable, so writability is watched only while bytes are left
  // over. False from this function means the connection failed; a full socket still returns true.
  bool want_out = !stream.out.empty();
  if (want_out != stream.watching_out) {
    poller_.modify(stream.conn.fd, want_out);
    stream.watching_out = want_out;
  }
  return true;
}

void ConnectionHub::end_stream(SocketHandle fd, bool finished) {
  auto it = streams_.find(fd);
  if (it == streams_.end()) return;
  // The stream is taken out of the map first and its callback runs last, when the socket is closed
  // and the hub no longer knows the handle.
  Stream stream = std::move(it->second);
  streams_.erase(it);
  stream.channel->set_listener(nullptr);
  poller_.remove(fd);
  if (finished) {
    stream.out.add("0\r\n\r\n");
    send_out(stream);
  }
  close_connection(stream.conn);
  if (stream.on_end) stream.on_end();
}

int ConnectionHub::next_timeout_ms() const {
  auto now = Clock::now();
  auto next = now + std::chrono::milliseconds(500);
  for (const auto& [fd, w] : waiting_) next = std::min(next, w.deadline);
  for (const auto& [fd, s] : streams_) next = std::min(next, s.last_write + limits_.keep_alive_comment);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
  // The cast cuts fractions, so 1 is added to avoid waking just before a deadline: 12.7 ms left
  // becomes 13. One already past gives 0, never a negative timeout.
  return static_cast<int>(std::clamp<long long>(ms + 1, 0, 500));
}

void ConnectionHub::expire() {
  auto now = Clock::now();
  std::vector<SocketHandle> late;
  for (const auto& [fd, w] : waiting_)
    if (w.deadline <= now) late.push_back(fd);
  // Closing erases from the map, which is why the late handles were collected before this loop.
  for (SocketHandle fd : late) close_waiting(fd);
  // A comment now and then: the page sees the stream is alive, and we see a page that went away.
  std::vector<SocketHandle> quiet;
  for (auto& [fd, s] : streams_)
    if (s.out.empty() && now - s.last_write >= limits_.keep_alive_comment) quiet.push_back(fd);
  for (SocketHandle fd : quiet) {
    auto it = streams_.find(fd);
    // Streams with unsent bytes were left out above, so the comment never adds to a backlog. A
    // line starting with a colon is ignored by the browser's event parser.
    it->second.out.add(chunk(": keep-alive\n\n"));
    if (!send_out(it->second)) end_stream(fd, false);
  }
}

}  // namespace vexlo::fw::bridge
