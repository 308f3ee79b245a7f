#pragma once
#include "framework/app.hpp"

namespace vexlo {

// Routes fatal errors of every thread into the log before the previous hook prints them.
void install_fatal_error_hook();
// The log text of a fatal error: "[uncaughtException] panicked at file:line:col" (+ ":\n" + message).
std::string describe_fatal_error(const fw::FatalError& error);

}  // namespace vexlo
