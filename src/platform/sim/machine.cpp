/*
 * Serves the control ops and the state report of the simulated machine. run_sim_op looks in a
 * fixed table first, then among ops registered at run time; machine_state merges the log, desktop
 * and registered keys into one object. The log and the registry have separate mutexes, and this
 * code holds neither while it calls an op or a reader.
 */
#include "platform/sim/machine.hpp"

#include <map>

#include "platform/clock.hpp"
#include "platform/sim/windows_state.hpp"

namespace vexlo::sim {

MachineLog& machine_log() {
  static MachineLog log;
  return log;
}

namespace {

// Every simulated area contributes its keys here; an area added later adds its line.
Json machine_log_state() {
  auto& log = machine_log();
  std::lock_guard lock(log.mutex);
  return Json{{"message_boxes", log.message_boxes}, {"shell", log.shell}, {"processes", log.processes}};
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, SimOp> ops;
  std::map<std::string, std::function<Json()>> state_keys;
};
// Built on first use, so another source file may register from its own static initializer,
// whatever the initialization order.
Registry& registry() {
  static Registry r;
  return r;
}

const std::map<std::string, SimOp>& ops() {
  static const std::map<std::string, SimOp> table = {
      {"state", [](const Json&) -> std::expected<Json, std::string> { return Json{{"state", machine_state()}}; }},
      {"advance",
       [](const Json& body) -> std::expected<Json, std::string> {
         if (!body.contains("ms") || !body["ms"].is_number_integer()) return std::unexpected("ms 必须是整数");
         platform::advance_clock_ms(body["ms"].get<std::int64_t>());
         return Json::object();
       }},
      {"window", window_op},
      {"monitors", monitors_op},
      {"cursor", cursor_op},
  };
  return table;
}

}  // namespace

void register_op(const std::string& name, SimOp op) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.ops[name] = std::move(op);
}

void register_state_key(const std::string& key, std::function<Json()> read) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.state_keys[key] = std::move(read);
}

Json machine_state() {
  Json state = Json::object();
  Json log_part = machine_log_state();
  for (auto& [key, value] : log_part.items()) state[key] = value;
  state["windows"] = windows_state();
  state["foreground"] = platform::foreground_window();
  state["cursor"] = cursor_state();
  std::map<std::string, std::function<Json()>> extra;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Readers are copied and called after unlocking: std::mutex is not recursive, so a reader that
    // registers something would otherwise deadlock.
    extra = r.state_keys;
  }
  // Written last, so a registered key replaces a built-in part of the same name.
  for (auto& [key, read] : extra) state[key] = read();
  return state;
}

std::expected<Json, std::string> run_sim_op(const std::string& name, const Json& body) {
  // The fixed table wins: an op registered as "state" is never reached here.
  if (auto it = ops().find(name); it != ops().end()) return it->second(body);
  SimOp op;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.ops.find(name); it != r.ops.end()) op = it->second;
  }
  // Reached for an unregistered name and for one registered with an empty function.
  if (!op) return std::unexpected("unknown op: " + name);
  return op(body);
}

void reset_machine() {
  reset_desktop();
  auto& log = machine_log();
  std::lock_guard lock(log.mutex);
  // Empty arrays, not null, keep the report's shape. Registered ops and keys stay.
  log.message_boxes = Json::array();
  log.shell = Json::array();
  log.processes = Json::array();
}

}  // namespace vexlo::sim
