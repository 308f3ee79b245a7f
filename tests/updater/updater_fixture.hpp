#pragma once
// A local update source (plain http on 127.0.0.1, allowed only through the test-only switch), a
// release key made for the test run, and a running application that records the updater's events.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/state.hpp"
#include "desktop/scripted_pages.hpp"
#include "updater/manifest.hpp"
#include "updater/signature.hpp"
#include "util/base64.hpp"

namespace vexlo::test {

// A minisign key pair generated per test run; only the public half is handed to the updater.
struct TestSigner {
  unsigned char pk[32];
  unsigned char sk[64];
  unsigned char key_id[8];

  TestSigner() {
    (void)sodium_init();
    crypto_sign_keypair(pk, sk);
    randombytes_buf(key_id, sizeof key_id);
  }
  std::string public_key() const {
    std::vector<std::uint8_t> bytes{'E', 'd'};
    bytes.insert(bytes.end(), key_id, key_id + 8);
    bytes.insert(bytes.end(), pk, pk + 32);
    return base64_encode(bytes);
  }
  // The manifest's signature field for `content`, naming `file_name` in the trusted comment.
  std::string field(const std::string& content, const std::string& file_name, bool prehashed = true) const {
    std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), key_id, key_id + 8);
    unsigned char sig[64];
    if (prehashed) {
      unsigned char digest[64];
      crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(content.data()), content.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, digest, 64, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(content.data()), content.size(), sk);
    }
    line.insert(line.end(), sig, sig + 64);
    std::string trusted = "timestamp:1700000000\tfile:" + file_name;
    std::string global_input(reinterpret_cast<const char*>(sig), 64);
    global_input += trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk);
    std::string file = "untrusted comment: signature from minisign secret key\n" + base64_encode(line) +
                       "\ntrusted comment: " + trusted + "\n" +
                       base64_encode(std::span<const std::uint8_t>(global, 64)) + "\n";
    return base64_encode(file);
  }
};

inline std::string sha512_hex(const std::string& content) {
  unsigned char digest[64];
  crypto_hash_sha512(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  std::string hex(129, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest, 64);
  hex.pop_back();
  return hex;
}

// Serves whatever the test puts into `routes`; a route answers by a handler.
class UpdateServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  UpdateServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        hits_[req.path]++;
        auto it = routes_.find(req.path);
        if (it != routes_.end()) handler = it->second;
      }
      if (handler) {
        handler(req, res);
      } else {
        res.status = 404;
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UpdateServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  void route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
  }
  void text(const std::string& path, std::string body, int status = 200) {
    route(path, [body, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/octet-stream");
    });
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, int> hits_;
};

// Plain http to loopback for the lifetime of the object, and the test key as the release key.
struct LoopbackUpdateSource {
  LoopbackUpdateSource() { allow_loopback_http_for_tests(true); }
  ~LoopbackUpdateSource() {
    allow_loopback_http_for_tests(false);
    set_update_public_key_for_tests("");
  }
};

}  // namespace vexlo::test
