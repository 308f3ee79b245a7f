#pragma once
#include <expected>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace vexlo::sim {

using Json = nlohmann::json;

// The record of what the program did to the simulated machine that `state` reports and that no other
// area owns: message boxes, shell opens, started processes.
struct MachineLog {
  std::mutex mutex;
  Json message_boxes = Json::array();
  Json shell = Json::array();
  Json processes = Json::array();
};
MachineLog& machine_log();

// The whole observable machine (the `state` op).
Json machine_state();

// A sim control op: answers the fields to add to {"ok":true}, or an error text.
using SimOp = std::function<std::expected<Json, std::string>(const Json& body)>;
std::expected<Json, std::string> run_sim_op(const std::string& name, const Json& body);

// Upper layers (framework services: tray, notifications, hotkeys, dialogs) add their own ops and state
// keys; a later registration under the same name replaces the earlier one.
void register_op(const std::string& name, SimOp op);
void register_state_key(const std::string& key, std::function<Json()> read);

// Brings the machine back to its defaults (tests).
void reset_machine();

}  // namespace vexlo::sim
