/*
 * Carries a second start's arguments and working folder as one JSON object: one side writes it,
 * the other parses it and posts the callback to the app's loop. A failed folder lookup travels as
 * an empty string.
 */
#include "framework/instance_message.hpp"

#include <filesystem>
#include <vector>

#include "framework/app_inner.hpp"
#include "platform/process.hpp"
#include "util/path_text.hpp"
#include "util/json_parse.hpp"

namespace vexlo::fw::detail {

std::string own_instance_message() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return Json{{"args", platform::command_line_args()}, {"cwd", ec ? std::string() : path_to_utf8(cwd)}}.dump();
}

void deliver_instance_message(const std::shared_ptr<AppInner>& app, const std::string& data) {
  Json message = parse_json(data);
  if (message.is_discarded() || !message.is_object()) return;
  // Anything but a string in "args" is skipped, and a missing or mistyped field becomes empty, so
  // the callback still runs.
  std::vector<std::string> args;
  if (message.contains("args") && message["args"].is_array())
    for (auto& a : message["args"])
      if (a.is_string()) args.push_back(a.get<std::string>());
  std::string cwd = message.contains("cwd") && message["cwd"].is_string() ? message["cwd"].get<std::string>() : "";
  app->post([app, args, cwd] {
    if (app->second_instance) (*app->second_instance)(app->handle(), args, cwd);
  });
}

}  // namespace vexlo::fw::detail
