#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/bridge/assets.hpp"
#include "framework/host.hpp"

namespace vexlo::fw {

struct BridgeConfig {
  std::optional<std::uint16_t> port;  // none: a free port
  std::string token;                  // the per-run token
  std::span<const EmbeddedAsset> assets;
  std::string content_security_policy;
  // Serves POST /__sim/<op> when set: runs the op on the simulated machine.
  std::function<std::expected<Json, std::string>(const std::string& op, const Json& body)> sim_ops;
  // Whether an IPC command carries secrets: the stack of the worker that served a request for it is
  // zeroed once the request is done (the HTTP library reads a body through buffers on the stack).
  std::function<bool(std::string_view command)> secret_command;
  std::size_t max_body_bytes = 64u << 20;  // larger request bodies get 413 (images travel as base64)
  // A request's head (request line and headers) must arrive whole within this time of the connection being
  // opened or its last answer sent; slow clients hold no worker meanwhile.
  std::chrono::milliseconds head_timeout{10'000};
};

// The loopback HTTP server that hosts the UI and carries IPC, events, URI schemes and sim control.
class BridgeServer {
 public:
  virtual ~BridgeServer() = default;
  virtual std::uint16_t port() const = 0;
  virtual const std::string& token() const = 0;
  // A code that opens a page once, in place of the token (`?code=` instead of `?token=`): for addresses
  // handed to other programs, which keep them (a browser's command line and history).
  virtual std::string one_time_code() = 0;
  // Stops accepting, ends every event stream and joins the server thread.
  virtual void stop() = 0;
};

// Binds 127.0.0.1 and starts serving on a thread of its own.
std::expected<std::unique_ptr<BridgeServer>, std::string> start_bridge(Host& host, BridgeConfig config);

// The token for this run: VEXLO_BRIDGE_TOKEN when set, else 32 random bytes as hex.
std::string bridge_token_from_env();
// The port for this run: VEXLO_BRIDGE_PORT when set and valid.
std::optional<std::uint16_t> bridge_port_from_env();

}  // namespace vexlo::fw
