#include "framework/bridge/server.hpp"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/log.hpp"
#include "framework/bridge/asset_files.hpp"
#include "framework/bridge/auth.hpp"
#include "platform/sim/machine.hpp"

namespace vexlo::fw {
namespace {

using Clock = std::chrono::steady_clock;

// How often an idle event stream wakes to notice a departed client or a stop.
constexpr auto kEventPoll = std::chrono::milliseconds(500);
// Frequent enough that a page that went away is noticed (its second write fails) well within the
// notes-flush wait.
constexpr auto kKeepAliveComment = std::chrono::seconds(1);
// Every open event stream and every IPC call waiting for its answer holds one worker.
constexpr std::size_t kWorkerThreads = 48;

const std::string kJson = "application/json";
const std::string kText = "text/plain; charset=utf-8";

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Request workers of the server, named so that they can be told apart in a crash log.
class WorkerPool final : public httplib::TaskQueue {
 public:
  explicit WorkerPool(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  }
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutting_down_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work() {
    name_thread("bridge-worker");
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return shutting_down_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job();
      } catch (...) {
        write_log(LogLevel::Error, "bridge: 请求处理异常结束");
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool shutting_down_ = false;
  std::vector<std::thread> threads_;
};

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

std::string one_line(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

std::string sse_event(const PageEvent& event) {
  std::string out = "event: " + one_line(event.name) + "\n";
  std::string_view data = event.data.empty() ? std::string_view("null") : std::string_view(event.data);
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

// Shared between the server object and its request threads; outlives both through shared_ptr.
struct Shared {
  std::mutex mutex;  // guards everything below and every answer slot
  std::condition_variable cv;
  bool stopping = false;
  std::set<std::shared_ptr<PageChannel>> streams;
};

struct IpcAnswer {
  bool done = false;
  bool ok = false;
  std::string value;  // compact JSON text
};

struct SchemeAnswer {
  std::optional<SchemeResponse> response;
};

class Bridge final : public BridgeServer {
 public:
  Bridge(Host& host, BridgeConfig config) : host_(host), config_(std::move(config)) {}
  ~Bridge() override { stop(); }

  std::uint16_t port() const override { return port_; }
  const std::string& token() const override { return config_.token; }
  void stop() override;
  std::expected<void, std::string> start();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  void route(const httplib::Request& req, httplib::Response& res);
  bool authorized(const httplib::Request& req) const;
  void serve_asset(const httplib::Request& req, httplib::Response& res, const EmbeddedAsset& asset, bool set_cookie,
                   bool brotli);
  void serve_ipc(const httplib::Request& req, httplib::Response& res, const std::string& command);
  void serve_events(const httplib::Request& req, httplib::Response& res);
  void serve_scheme(const httplib::Request& req, httplib::Response& res);
  void serve_sim(const httplib::Request& req, httplib::Response& res, const std::string& op);

  Host& host_;
  BridgeConfig config_;
  std::uint16_t port_ = 0;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  httplib::Server server_;
  std::thread thread_;
  std::mutex stop_mutex_;
  bool stopped_ = false;
};

std::expected<void, std::string> Bridge::start() {
  if (config_.token.empty()) return std::unexpected("桥接令牌为空");
  server_.new_task_queue = [] { return new WorkerPool(kWorkerThreads); };
  // Idle keep-alive connections hold up stop() this long.
  server_.set_keep_alive_timeout(1);
  server_.set_payload_max_length(config_.max_body_bytes);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  // One catch-all per method: routing, 404 and 405 are ours.
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Patch(".*", handler);
  server_.Delete(".*", handler);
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
  try {
    thread_ = std::thread([this] {
      name_thread("bridge");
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
  shared_->cv.notify_all();
  for (const auto& channel : streams) channel->close();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void Bridge::handle(const httplib::Request& req, httplib::Response& res) {
  try {
    route(req, res);
  } catch (...) {
    res.headers.clear();
    send_error(res, 500, "internal error");
  }
}

bool Bridge::authorized(const httplib::Request& req) const {
  if (auto bearer = bridge::bearer_token(req.get_header_value("Authorization"))) {
    if (bridge::tokens_equal(*bearer, config_.token)) return true;
  }
  const std::string name = bridge::token_cookie_name(port_);
  for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    if (auto value = bridge::cookie_value(req.get_header_value("Cookie", i), name)) {
      if (bridge::tokens_equal(*value, config_.token)) return true;
    }
  }
  return false;
}

void Bridge::route(const httplib::Request& req, httplib::Response& res) {
  // Range requests are answered by whoever makes the body (the scheme handlers); the server must not
  // cut the answer a second time. The request object itself is not const, only the handler's view.
  // Nor may it compress: assets are compressed already and large results are not worth the time.
  auto& mutable_req = const_cast<httplib::Request&>(req);
  mutable_req.ranges.clear();
  const bool brotli = bridge::accepts_brotli(req.get_header_value("Accept-Encoding"));
  mutable_req.headers.erase("Accept-Encoding");

  if (!bridge::host_allowed(req.get_header_value("Host"), port_) ||
      (req.has_header("Origin") && !bridge::origin_allowed(req.get_header_value("Origin"), port_))) {
    return send_error(res, 403, "forbidden");
  }
  const std::string& path = req.path;
  const bool page = path == "/" || path == "/index.html";
  const bool token_query = page && req.has_param("token");
  if (token_query ? !bridge::tokens_equal(req.get_param_value("token"), config_.token) : !authorized(req)) {
    return send_error(res, 403, "forbidden");
  }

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
  if (path.starts_with("/scheme/")) {
    if (!get) return method_not_allowed(res, "GET, HEAD");
    return serve_scheme(req, res);
  }
  if (path.starts_with("/__sim/")) {
    if (!config_.sim_control) return send_error(res, 404, "not found");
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
  ParsedPayload parsed = req.body.empty() ? ParsedPayload{Json::object(), {}} : parse_invoke_payload(req.body);

  auto shared = shared_;
  auto answer = std::make_shared<IpcAnswer>();
  auto responder = std::make_shared<InvokeResponder>([shared, answer](bool ok, const std::string& value) {
    {
      std::lock_guard lock(shared->mutex);
      answer->done = true;
      answer->ok = ok;
      answer->value = value;
    }
    shared->cv.notify_all();
  });
  // Handing over the only reference lets a host that drops the call answer it at once (the responder's
  // destructor rejects it).
  host_.invoke(InvokeRequest{command, std::move(parsed.payload), std::move(label), std::move(parsed.repeated_members)},
               std::move(responder));

  std::unique_lock lock(shared->mutex);
  shared->cv.wait(lock, [&] { return answer->done || shared->stopping; });
  if (!answer->done) {
    lock.unlock();
    return send_json_error(res, 503, "程序正在退出");
  }
  std::string body = answer->ok ? R"({"ok":true,"value":)" + answer->value + "}"
                                : R"({"ok":false,"error":)" + answer->value + "}";
  lock.unlock();
  send_body(res, 200, std::move(body), kJson);
}

void Bridge::serve_events(const httplib::Request& req, httplib::Response& res) {
  std::string label = req.get_param_value("window");
  if (label.empty()) return send_error(res, 400, "missing window");

  auto channel = host_.attach_page(label);
  if (!channel) return send_error(res, 503, "unavailable");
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
  auto release = [shared, channel, &host](bool) {
    {
      std::lock_guard lock(shared->mutex);
      shared->streams.erase(channel);
    }
    host.detach_page(channel);
  };

  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Accel-Buffering", "no");
  auto last_write = std::make_shared<std::optional<Clock::time_point>>();
  res.set_chunked_content_provider(
      "text/event-stream",
      [channel, last_write](std::size_t, httplib::DataSink& sink) {
        if (!sink.is_writable()) return false;  // the page went away
        auto write = [&](const std::string& text) {
          *last_write = Clock::now();
          return sink.write(text.data(), text.size());
        };
        // The first bytes tell the page that it is attached.
        if (!*last_write) return write(": attached\n\n");
        if (auto event = channel->pop(kEventPoll)) return write(sse_event(*event));
        if (channel->closed()) {
          sink.done();
          return true;
        }
        if (Clock::now() - **last_write >= kKeepAliveComment) return write(": keep-alive\n\n");
        return true;
      },
      release);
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
    else if (key != "transfer-encoding" && key != "connection" && key != "keep-alive") res.set_header(name, value);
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
    body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return send_json_error(res, 400, "请求体必须是 JSON 对象");
  }
  std::expected<Json, std::string> result;
  try {
    result = sim::run_sim_op(op, body);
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
