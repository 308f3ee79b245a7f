#include "framework/bridge/server.hpp"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "framework/bridge/asset_files.hpp"
#include "framework/bridge/auth.hpp"
#include "framework/bridge/chunked_body.hpp"
#include "framework/bridge/connection.hpp"
#include "framework/bridge/hub.hpp"
#include "framework/bridge/ipc_answer.hpp"
#include "framework/bridge/socket_io.hpp"
#include "framework/scheme_policy.hpp"
#include "framework/threads.hpp"
#include "util/json_parse.hpp"
#include "util/wipe.hpp"
#include "util/wipe_registers.hpp"

namespace vexlo::fw {
namespace {

using bridge::Clock;
using bridge::Connection;

// Workers are started as requests need them and end after this long without work, so the memory of a
// burst is given back. Event streams and connections waiting for a request hold no worker; an IPC call
// waiting for its answer does.
constexpr std::size_t kMaxWorkers = 64;
constexpr auto kWorkerIdleExit = std::chrono::seconds(5);
// The head has arrived whole before a worker sees a request; the body of an accepted request must follow
// within this time.
constexpr auto kHeadReadTimeout = std::chrono::seconds(5);
constexpr auto kBodyReadTimeout = std::chrono::seconds(30);
// How much of a worker's stack below the frame that serves a connection is zeroed after a request that
// carried secrets: the library reads a body through a buffer of its own about 10 KiB down; the rest is
// room for deeper calls (and for what the dynamic linker saves there when it binds a call the first time).
constexpr std::size_t kRequestStackBytes = 64 * 1024;

const std::string kJson = "application/json";
const std::string kText = "text/plain; charset=utf-8";

// The listener hands each accepted socket to the pool through this queue.
class PoolQueue final : public httplib::TaskQueue {
 public:
  explicit PoolQueue(TaskPool& pool) : pool_(pool) {}
  void enqueue(std::function<void()> fn) override { pool_.submit(std::move(fn)); }
  void shutdown() override {}  // the pool outlives the listener

 private:
  TaskPool& pool_;
};

// The HTTP server with the connection handling of the bridge: an accepted socket goes to the hub, which
// hands it back for each request once the request's head is there.
class HttpServer final : public httplib::Server {
 public:
  std::function<void(socket_t)> on_accept;
  bool serve(httplib::Stream& stream, bool& connection_closed) {
    return process_request(stream, false, connection_closed, nullptr);
  }
  // Debian's build of the library listens with a backlog of a handful of connections; a burst of
  // connects beyond it would wait for the client's SYN retries (seconds). Linux takes a second listen()
  // as a new backlog. Windows keeps the first one: its build sets the library's backlog instead.
  void widen_backlog() {
#ifndef _WIN32
    ::listen(svr_sock_, SOMAXCONN);
#endif
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    on_accept(sock);
    return true;
  }
};

// What the handlers of one request tell the code that owns its connection.
struct RequestContext {
  bridge::BridgeStream* stream = nullptr;
  bool close = false;      // end the connection after the answer
  bool body_read = false;  // the request's body (if any) was consumed
  bool has_body = false;
  int status = 0;                        // of the answer sent
  bool secrets = false;                  // a call of a command that carries secrets
  std::shared_ptr<PageChannel> channel;  // the connection becomes this page's event stream
  std::function<void()> on_stream_end;
};
thread_local RequestContext* t_request = nullptr;

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void send_body(httplib::Response& res, int status, std::string body, const std::string& content_type) {
  res.status = status;
  res.set_content(std::move(body), content_type);
}

void send_error(httplib::Response& res, int status, const std::string& text) { send_body(res, status, text, kText); }

void send_json_error(httplib::Response& res, int status, const std::string& text) {
  send_body(res, status, R"({"ok":false,"error":)" + dump(Json(text)) + "}", kJson);
}

void method_not_allowed(httplib::Response& res, const std::string& allow) {
  res.set_header("Allow", allow);
  send_error(res, 405, "method not allowed");
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Shared between the server object and its request threads; outlives both through shared_ptr.
struct Shared {
  std::mutex mutex;  // guards everything below and every answer slot
  std::condition_variable cv;
  bool stopping = false;
  std::set<std::shared_ptr<PageChannel>> streams;
  bridge::SparePieces spare_pieces;  // guarded by its own mutex
};

struct SchemeAnswer {
  std::optional<SchemeResponse> response;
};

// Requests handed to the workers and not done with yet, so that a stop can let them finish.
class RequestsInFlight {
 public:
  // Held by the task that serves one request: the request counts until the task is gone (run or dropped).
  std::shared_ptr<void> enter() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    return std::shared_ptr<void>(nullptr, [this](void*) { leave(); });
  }
  void wait_until_none() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  void leave() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t count_ = 0;
};

class Bridge final : public BridgeServer {
 public:
  Bridge(Host& host, BridgeConfig config) : host_(host), config_(std::move(config)) {}
  ~Bridge() override { stop(); }

  std::uint16_t port() const override { return port_; }
  const std::string& token() const override { return config_.token; }
  std::string one_time_code() override { return codes_.issue(); }
  void stop() override;
  std::expected<void, std::string> start();

 private:
  void serve_connection(Connection conn);
  std::optional<std::pair<int, std::string>> refusal(const httplib::Request& req) const;
  httplib::Server::HandlerResponse before_body(const httplib::Request& req, httplib::Response& res);
  void handle_with_body(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader);
  void handle(const httplib::Request& req, httplib::Response& res);
  void route(const httplib::Request& req, httplib::Response& res);
  bool bearer_authorized(const httplib::Request& req) const;
  bool cookie_authorized(const httplib::Request& req) const;
  void serve_asset(const httplib::Request& req, httplib::Response& res, const EmbeddedAsset& asset, bool set_cookie,
                   bool brotli);
  void serve_ipc(const httplib::Request& req, httplib::Response& res, const std::string& command);
  void serve_events(const httplib::Request& req, httplib::Response& res);
  void serve_scheme(const httplib::Request& req, httplib::Response& res);
  void serve_sim(const httplib::Request& req, httplib::Response& res, const std::string& op);

  Host& host_;
  BridgeConfig config_;
  mutable bridge::OneTimeCodes codes_;  // redeemed while a request's head is checked
  std::uint16_t port_ = 0;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::atomic<bool> stopping_{false};
  RequestsInFlight in_flight_;  // before the pool, whose tasks hold its tokens
  TaskPool pool_{"bridge-worker", kMaxWorkers, kWorkerIdleExit,
                [shared = shared_] { shared->spare_pieces.release(); }};
  bridge::ConnectionHub hub_{bridge::HubLimits{.head_timeout = config_.head_timeout},
                             [this](Connection conn) {
                               auto held = std::make_shared<Connection>(std::move(conn));
                               pool_.submit([this, held, counted = in_flight_.enter()] {
                                 serve_connection(std::move(*held));
                               });
                             }};
  HttpServer server_;
  std::thread thread_;
  std::mutex stop_mutex_;
  bool stopped_ = false;
};

std::expected<void, std::string> Bridge::start() {
  if (config_.token.empty()) return std::unexpected("桥接令牌为空");
  if (!bridge::init_sockets() || !hub_.start()) return std::unexpected("无法启动桥接线程");
  server_.new_task_queue = [this] { return new PoolQueue(pool_); };
  server_.on_accept = [this](socket_t fd) {
    // Small answers must not wait for the client's delayed acknowledgement.
    bridge::set_no_delay(fd);
    if (!bridge::set_non_blocking(fd)) {
      bridge::close_socket(fd);
      return;
    }
    hub_.park(Connection(fd));
  };
  server_.set_tcp_nodelay(true);
  // What the answers announce: a connection stays open while requests keep coming within the head time.
  server_.set_keep_alive_max_count(1000);
  server_.set_keep_alive_timeout(std::max<time_t>(1, config_.head_timeout.count() / 1000));
  // Runs once the answer is written: the request and its answer are done with, and what held the token or
  // a vault command's data is zeroed.
  server_.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    if (t_request) t_request->status = res.status;
    auto& request = const_cast<httplib::Request&>(req);
    wipe_text(request.body);
    wipe_text(request.target);
    for (auto& [name, value] : request.headers) wipe_text(value);
    for (auto& [name, value] : request.params) wipe_text(value);
    if (req.path.starts_with("/ipc/") || req.path.starts_with("/__sim/"))
      wipe_text(const_cast<httplib::Response&>(res).body);
  });
  server_.set_payload_max_length(config_.max_body_bytes);
  // Everything that decides whether a request may be read runs before its body is read.
  server_.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return before_body(req, res); });
  server_.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (before_body(req, res) == httplib::Server::HandlerResponse::Handled) return res.status;
    return 100;
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) { handle_with_body(req, res, reader); };
  // One catch-all per method: routing, 404 and 405 are ours.
  server_.Get(".*", handler);
  server_.Post(".*", with_body);
  server_.Put(".*", with_body);
  server_.Patch(".*", with_body);
  server_.Delete(".*", with_body);
  server_.Options(".*", handler);

  if (config_.port) {
    if (!server_.bind_to_port("127.0.0.1", *config_.port)) {
      return std::unexpected("无法监听 127.0.0.1:" + std::to_string(*config_.port));
    }
    port_ = *config_.port;
  } else {
    int port = server_.bind_to_any_port("127.0.0.1");
    if (port <= 0) return std::unexpected("无法监听 127.0.0.1 上的空闲端口");
    port_ = static_cast<std::uint16_t>(port);
  }
  server_.widen_backlog();
  try {
    thread_ = std::thread([this] {
      set_current_thread_name("bridge");
      server_.listen_after_bind();
    });
  } catch (const std::system_error&) {
    return std::unexpected("无法启动桥接线程");
  }
  // stop() only takes effect once the server runs; wait for that so a quick stop cannot be lost.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void Bridge::stop() {
  {
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  std::set<std::shared_ptr<PageChannel>> streams;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    streams = shared_->streams;
  }
  stopping_ = true;
  shared_->cv.notify_all();
  for (const auto& channel : streams) channel->close();
  // The requests already handed to the workers end soon now (their waits end with `stopping`), and an
  // answer already given goes out whole: once the listener is shut, the HTTP library writes no more of
  // an answer's body, and a call that quits the program would get the head of its answer alone. The
  // hub stops first so that no new request starts; a connection accepted meanwhile is closed by it.
  hub_.stop();
  in_flight_.wait_until_none();
  server_.stop();
  if (thread_.joinable()) thread_.join();
  pool_.shutdown();
}

void Bridge::serve_connection(Connection conn) {
  bridge::BridgeStream stream(conn, Clock::now() + kHeadReadTimeout, stopping_);
  RequestContext context{&stream};
  t_request = &context;
  bool connection_closed = false;
  bool ok = false;
  try {
    ok = server_.serve(stream, connection_closed);
  } catch (...) {
    ok = false;
  }
  t_request = nullptr;
  // Its frames are gone, but what they held is not: the body passed through the library's buffers on
  // this stack.
  if (context.secrets) {
    sodium_stackzero(kRequestStackBytes);
    wipe_vector_registers();
  }
  if (context.channel) {
    hub_.add_stream(std::move(conn),
                    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                    "X-Accel-Buffering: no\r\nTransfer-Encoding: chunked\r\n\r\n",
                    std::move(context.channel), std::move(context.on_stream_end));
    return;
  }
  bool sent = stream.flush();
  if (conn.buffered.empty()) wipe_text(conn.buffered);  // the bytes of the request just served
  // A body left unread would be taken for the next request.
  bool unread_body = context.has_body && !context.body_read;
  // After a request that could not be read as one, the rest of it would be taken for the next request.
  bool unreadable = context.status == 400 || context.status == 413 || context.status == 414;
  if (!ok || !sent || connection_closed || context.close || unread_body || unreadable)
    return bridge::close_connection_gently(conn);
  hub_.park(std::move(conn));
}

void Bridge::handle(const httplib::Request& req, httplib::Response& res) {
  try {
    route(req, res);
  } catch (...) {
    res.headers.clear();
    send_error(res, 500, "internal error");
  }
}

bool Bridge::bearer_authorized(const httplib::Request& req) const {
  auto bearer = bridge::bearer_token(req.get_header_value("Authorization"));
  return bearer && bridge::tokens_equal(*bearer, config_.token);
}

bool Bridge::cookie_authorized(const httplib::Request& req) const {
  const std::string name = bridge::token_cookie_name(port_);
  for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    if (auto value = bridge::cookie_value(req.get_header_value("Cookie", i), name)) {
      if (bridge::tokens_equal(*value, config_.token)) return true;
    }
  }
  return false;
}

// Why a request may not be served (status and text), decided from its head alone.
std::optional<std::pair<int, std::string>> Bridge::refusal(const httplib::Request& req) const {
  const std::pair<int, std::string> forbidden{403, "forbidden"};
  if (!bridge::host_allowed(req.get_header_value("Host"), port_) ||
      (req.has_header("Origin") && !bridge::origin_allowed(req.get_header_value("Origin"), port_))) {
    return forbidden;
  }
  const bool page = req.path == "/" || req.path == "/index.html";
  if (page && req.has_param("token")) {
    if (!bridge::tokens_equal(req.get_param_value("token"), config_.token)) return forbidden;
  } else if (page && req.has_param("code") && codes_.redeem(req.get_param_value("code"))) {
    // A live code opens the page and buys the cookie.
  } else if (!bearer_authorized(req)) {
    // The browser attaches the cookie to requests that other sites' pages start as well. A page
    // reloaded, or restored by the browser, at the address its code once opened comes back with the
    // spent code and the cookie it bought: the cookie lets it in as it lets in any request.
    if (!cookie_authorized(req)) return forbidden;
    if (!bridge::same_origin_request(req.get_header_value("Sec-Fetch-Site"), req.get_header_value("Origin"),
                                     port_))
      return forbidden;
  }
  const bool chunked = req.has_header("Transfer-Encoding");
  const auto length = req.get_header_value<std::uint64_t>("Content-Length");
  const bool reads_body =
      req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
  if (chunked && lower(req.get_header_value("Transfer-Encoding")) != "chunked") {
    return std::pair{400, "unsupported transfer coding"};
  }
  if (!reads_body && (chunked || length > 0)) return std::pair{400, "unexpected body"};
  if (length > config_.max_body_bytes) return std::pair{413, "payload too large"};
  return std::nullopt;
}

httplib::Server::HandlerResponse Bridge::before_body(const httplib::Request& req, httplib::Response& res) {
  RequestContext& context = *t_request;
  context.has_body =
      req.has_header("Transfer-Encoding") || req.get_header_value<std::uint64_t>("Content-Length") > 0;
  if (auto refused = refusal(req)) {
    context.close = true;
    send_error(res, refused->first, refused->second);
    return httplib::Server::HandlerResponse::Handled;
  }
  context.stream->set_deadline(Clock::now() + kBodyReadTimeout);
  context.secrets = config_.secret_command && req.path.starts_with("/ipc/") &&
                    config_.secret_command(std::string_view(req.path).substr(5));
  return httplib::Server::HandlerResponse::Unhandled;
}

void Bridge::handle_with_body(const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
  RequestContext& context = *t_request;
  std::string body;
  bool too_large = false;
  bool complete = true;
  if (req.has_header("Transfer-Encoding")) {
    // Only "chunked" gets this far (checked with the head).
    auto read = bridge::read_chunked_body(*context.stream, config_.max_body_bytes, body);
    complete = read == bridge::ChunkedBody::Read;
    too_large = read == bridge::ChunkedBody::TooLarge;
  } else if (context.has_body) {
    // Without a length or chunks a request has no body; the reader would wait for the connection to end.
    complete = reader([&](const char* data, std::size_t size) {
      if (body.size() + size > config_.max_body_bytes) {
        too_large = true;
        return false;
      }
      append_wiping(body, std::string_view(data, size));
      return true;
    });
  }
  context.body_read = complete;
  if (!complete) {
    context.close = true;
    wipe_text(body);
    return send_error(res, too_large ? 413 : 400, too_large ? "payload too large" : "bad request body");
  }
  const_cast<httplib::Request&>(req).body = std::move(body);
  handle(req, res);
}

void Bridge::route(const httplib::Request& req, httplib::Response& res) {
  // Range requests are answered by whoever makes the body (the scheme handlers); the server must not
  // cut the answer a second time. The request object itself is not const, only the handler's view.
  // Nor may it compress: assets are compressed already and large results are not worth the time.
  auto& mutable_req = const_cast<httplib::Request&>(req);
  mutable_req.ranges.clear();
  const bool brotli = bridge::accepts_brotli(req.get_header_value("Accept-Encoding"));
  mutable_req.headers.erase("Accept-Encoding");

  // Host, origin and token were checked before the body was read.
  const std::string& path = req.path;
  // A page opened with the token or a code (redeemed with the head) gets the token's cookie.
  const bool token_query = (path == "/" || path == "/index.html") && (req.has_param("token") || req.has_param("code"));

  const std::string& method = req.method;
  const bool get = method == "GET" || method == "HEAD";
  if (path.starts_with("/ipc/")) {
    if (method != "POST") return method_not_allowed(res, "POST");
    return serve_ipc(req, res, path.substr(5));
  }
  if (path == "/events") {
    if (method != "GET") return method_not_allowed(res, "GET");
    return serve_events(req, res);
  }
  // Every method reaches the scheme handlers: they answer 403 and 404 before they look at the method.
  if (path.starts_with("/scheme/")) return serve_scheme(req, res);
  if (path.starts_with("/__sim/")) {
    if (!config_.sim_ops) return send_error(res, 404, "not found");
    if (method != "POST") return method_not_allowed(res, "POST");
    return serve_sim(req, res, path.substr(7));
  }
  if (const EmbeddedAsset* asset = bridge::find_asset(config_.assets, path)) {
    if (!get) return method_not_allowed(res, "GET, HEAD");
    return serve_asset(req, res, *asset, token_query, brotli);
  }
  send_error(res, 404, "not found");
}

void Bridge::serve_asset(const httplib::Request& req, httplib::Response& res, const EmbeddedAsset& asset,
                         bool set_cookie, bool brotli) {
  const std::string mime = asset.mime ? asset.mime : "application/octet-stream";
  res.set_header("Cache-Control", "no-cache");
  res.set_header("Vary", "Accept-Encoding");
  res.set_header("X-Content-Type-Options", "nosniff");
  if (mime.starts_with("text/html") && !config_.content_security_policy.empty()) {
    res.set_header("Content-Security-Policy", config_.content_security_policy);
  }
  if (set_cookie) res.set_header("Set-Cookie", bridge::token_cookie(port_, config_.token));
  // The UI's service worker lives at the root and maps the scheme origins onto /scheme/.
  if (req.get_header_value("Service-Worker") == "script") res.set_header("Service-Worker-Allowed", "/");

  if (brotli) {
    res.set_header("Content-Encoding", "br");
    return send_body(res, 200, std::string(reinterpret_cast<const char*>(asset.data), asset.size), mime);
  }
  auto plain = bridge::brotli_decompress(asset.data, asset.size);
  if (!plain) {
    write_log(LogLevel::Error, "bridge: 内嵌文件无法解压: " + std::string(asset.path));
    res.headers.clear();
    return send_error(res, 500, "internal error");
  }
  send_body(res, 200, std::move(*plain), mime);
}

void Bridge::serve_ipc(const httplib::Request& req, httplib::Response& res, const std::string& command) {
  std::string label = req.get_header_value("X-Vexlo-Window");
  if (label.empty()) return send_error(res, 400, "missing X-Vexlo-Window");

  // A body that is not JSON makes the call carry raw bytes (no payload).
  ParsedPayload parsed =
      req.body.empty() ? ParsedPayload{Json::object(), {}} : parse_invoke_payload(req.body, t_request->secrets);

  auto shared = shared_;
  auto answer = std::make_shared<bridge::IpcAnswer>(shared->mutex, shared->cv, shared->stopping, shared->spare_pieces);
  auto responder = std::make_shared<InvokeResponder>(
      InvokeResponder::PiecesSink([answer](bool ok, TextPieces& value) { answer->finish(ok, value); }),
      answer);
  // Handing over the only reference lets a host that drops the call answer it at once (the responder's
  // destructor rejects it).
  host_.invoke(InvokeRequest{command, std::move(parsed.payload), std::move(label), std::move(parsed.repeated_members),
                             req.get_header_value("X-Vexlo-Page")},
               std::move(responder));

  std::unique_lock lock(shared->mutex);
  shared->cv.wait(lock, [&] { return answer->ready() || shared->stopping; });
  if (!answer->ready()) {
    lock.unlock();
    answer->release();
    return send_json_error(res, 503, "程序正在退出");
  }
  const std::optional<std::size_t> length = answer->settle();
  lock.unlock();
  res.status = 200;
  auto release = [answer](bool) { answer->release(); };
  // The answer's last bytes leave as soon as they are written, before the answer is wiped and the
  // request is done with.
  bridge::BridgeStream* stream = t_request->stream;
  if (length) {
    res.set_content_provider(
        *length, kJson,
        // Written whole in one call: a call from further on would mean a part went missing.
        [answer, command, stream](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          return offset == 0 && answer->write(sink, false, command) && stream->flush();
        },
        release);
    return;
  }
  // The answer goes out while the command still writes it: its length is not known yet.
  res.set_header("Transfer-Encoding", "chunked");
  res.set_content_provider(
      kJson,
      [answer, command, stream](std::size_t, httplib::DataSink& sink) {
        return answer->write(sink, true, command) && stream->flush();
      },
      release);
}

void Bridge::serve_events(const httplib::Request& req, httplib::Response& res) {
  // Without `window` the stream is a bare reader, not a window's page (see Host::attach_page).
  std::string label = req.get_param_value("window");

  auto channel = host_.attach_page(label);
  if (!channel) return send_error(res, 503, "unavailable");
  channel->set_page_id(req.get_param_value("page"));
  auto shared = shared_;
  bool registered = false;
  {
    std::lock_guard lock(shared->mutex);
    registered = !shared->stopping;
    if (registered) shared->streams.insert(channel);
  }
  if (!registered) {
    host_.detach_page(channel);
    return send_error(res, 503, "unavailable");
  }
  Host& host = host_;
  // The connection leaves the workers and becomes the page's stream.
  t_request->channel = channel;
  t_request->on_stream_end = [shared, channel, &host] {
    {
      std::lock_guard lock(shared->mutex);
      shared->streams.erase(channel);
    }
    host.detach_page(channel);
  };
  t_request->stream->discard_writes();
  res.status = 200;
}

void Bridge::serve_scheme(const httplib::Request& req, httplib::Response& res) {
  // The raw target keeps the percent-encoding that the scheme handlers decode themselves.
  std::string_view target = req.target;
  std::string_view query;
  if (auto q = target.find('?'); q != std::string_view::npos) {
    query = target.substr(q + 1);
    target = target.substr(0, q);
  }
  target.remove_prefix(std::string_view("/scheme/").size());
  auto slash = target.find('/');
  std::string scheme(target.substr(0, slash));
  std::string rest = slash == std::string_view::npos ? "" : std::string(target.substr(slash + 1));

  for (const auto& [name, value] : kSchemePolicyHeaders) res.set_header(std::string(name), std::string(value));

  SchemeRequest request;
  request.method = req.method;
  request.path = "/" + rest + (query.empty() ? "" : "?" + std::string(query));
  for (const auto& [name, value] : req.headers) {
    std::string key = lower(name);
    if (key == "authorization" || key == "cookie" || key == "remote_addr" || key == "remote_port") continue;
    auto [it, inserted] = request.headers.emplace(key, value);
    if (!inserted) it->second += ", " + value;
  }
  request.window_label = req.has_header("X-Vexlo-Window") ? req.get_header_value("X-Vexlo-Window") : "main";

  auto shared = shared_;
  auto answer = std::make_shared<SchemeAnswer>();
  auto responder = std::make_shared<SchemeResponder>([shared, answer](SchemeResponse response) {
    {
      std::lock_guard lock(shared->mutex);
      answer->response = std::move(response);
    }
    shared->cv.notify_all();
  });
  if (!host_.scheme_request(scheme, std::move(request), std::move(responder))) {
    return send_error(res, 404, "not found");
  }

  SchemeResponse response;
  {
    std::unique_lock lock(shared->mutex);
    shared->cv.wait(lock, [&] { return answer->response.has_value() || shared->stopping; });
    if (!answer->response) {
      lock.unlock();
      return send_error(res, 503, "unavailable");
    }
    response = std::move(*answer->response);
  }

  const bool head = req.method == "HEAD";
  std::string content_type = "application/octet-stream";
  std::optional<std::string> content_length;
  for (const auto& [name, value] : response.headers) {
    std::string key = lower(name);
    if (key == "content-type") content_type = value;
    else if (key == "content-length") content_length = value;
    else if (key != "transfer-encoding" && key != "connection" && key != "keep-alive" && !scheme_header_withheld(key))
      res.set_header(name, value);
  }
  int status = response.status >= 100 && response.status <= 599 ? response.status : 500;
  if (head && response.body.empty() && content_length) {
    // A HEAD answer without a body still tells the size of the GET answer.
    res.status = status;
    res.set_header("Content-Type", content_type);
    res.set_header("Content-Length", *content_length);
    return;
  }
  send_body(res, status, std::move(response.body), content_type);
}

void Bridge::serve_sim(const httplib::Request& req, httplib::Response& res, const std::string& op) {
  Json body = Json::object();
  if (!req.body.empty()) {
    body = parse_json(req.body);
    if (body.is_discarded() || !body.is_object()) return send_json_error(res, 400, "请求体必须是 JSON 对象");
  }
  std::expected<Json, std::string> result;
  try {
    result = config_.sim_ops(op, body);
  } catch (const std::exception& e) {
    return send_json_error(res, 500, e.what());
  }
  if (!result) return send_json_error(res, result.error() == "unknown op: " + op ? 404 : 200, result.error());
  nlohmann::ordered_json answer = {{"ok", true}};
  if (result->is_object()) {
    for (const auto& [key, value] : result->items()) {
      if (key != "ok") answer[key] = value;
    }
  }
  send_body(res, 200, answer.dump(-1, ' ', false, Json::error_handler_t::replace), kJson);
}

}  // namespace

std::expected<std::unique_ptr<BridgeServer>, std::string> start_bridge(Host& host, BridgeConfig config) {
  auto bridge = std::make_unique<Bridge>(host, std::move(config));
  if (auto started = bridge->start(); !started) return std::unexpected(started.error());
  return bridge;
}

}  // namespace vexlo::fw
