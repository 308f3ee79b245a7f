#include "framework/ipc.hpp"

namespace vexlo::fw {

void InvokeResponder::answer(bool ok, const Json& value) {
  if (answered_.exchange(true)) return;
  if (sink_) sink_(ok, value);
}

// A task that ended without answering must not leave the page waiting forever.
InvokeResponder::~InvokeResponder() {
  if (!answered_.load()) answer(false, Json("命令未返回结果"));
}

}  // namespace vexlo::fw
