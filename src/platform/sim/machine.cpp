#include "platform/sim/machine.hpp"

#include <map>

#include "platform/clock.hpp"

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

const std::map<std::string, SimOp>& ops() {
  static const std::map<std::string, SimOp> table = {
      {"state", [](const Json&) -> std::expected<Json, std::string> { return Json{{"state", machine_state()}}; }},
      {"advance",
       [](const Json& body) -> std::expected<Json, std::string> {
         if (!body.contains("ms") || !body["ms"].is_number_integer()) return std::unexpected("ms 必须是整数");
         platform::advance_clock_ms(body["ms"].get<std::int64_t>());
         return Json::object();
       }},
  };
  return table;
}

}  // namespace

Json machine_state() {
  Json state = Json::object();
  for (auto& [key, value] : machine_log_state().items()) state[key] = value;
  return state;
}

std::expected<Json, std::string> run_sim_op(const std::string& name, const Json& body) {
  auto it = ops().find(name);
  if (it == ops().end()) return std::unexpected("unknown op: " + name);
  return it->second(body);
}

void reset_machine() {
  auto& log = machine_log();
  std::lock_guard lock(log.mutex);
  log.message_boxes = Json::array();
  log.shell = Json::array();
  log.processes = Json::array();
}

}  // namespace vexlo::sim
