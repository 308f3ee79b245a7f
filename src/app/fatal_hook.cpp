/*
 * Formats fatal errors as log text and chains a logging hook in front of the one already
 * installed.
 */
#include "app/fatal_hook.hpp"

#include "core/log.hpp"

namespace vexlo {

std::string describe_fatal_error(const fw::FatalError& error) {
  std::string text = "[uncaughtException] panicked at " + error.file + ":" + std::to_string(error.line) + ":" +
                     std::to_string(error.column);
  if (!error.message.empty()) text += ":\n" + error.message;
  return text;
}

void install_fatal_error_hook() {
  // Shared with the lambda, which has to exist before set_fatal_error_hook can return the earlier
  // hook.
  auto previous = std::make_shared<fw::FatalErrorHook>();
  *previous = fw::set_fatal_error_hook([previous](const fw::FatalError& error) {
    write_log(LogLevel::Error, describe_fatal_error(error));
    if (*previous) (*previous)(error);
  });
}

}  // namespace vexlo
