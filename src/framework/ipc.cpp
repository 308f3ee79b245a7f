#include "framework/ipc.hpp"

namespace vexlo::fw {

std::string InvokeResponder::dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void InvokeResponder::answer(bool ok, const std::string& json_text) {
  if (answered_.exchange(true)) return;
  if (sink_) sink_(ok, json_text);
}

// A task that ended without answering must not leave the page waiting forever.
InvokeResponder::~InvokeResponder() {
  if (!answered_.load()) reject(Json("命令未返回结果"));
}

}  // namespace vexlo::fw
