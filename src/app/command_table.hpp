#pragma once
// The IPC command table: every command's argument keys (fixed when the program is built) and the
// bodies bound to them.
//
// Binding a body: add one line to kBodies in command_table.cpp, e.g.
//   {"get_app_version", app_commands::get_app_version},
//   {"save_settings", settings_commands::save_settings, RunOn::BlockingPool},
// A body has the signature `CommandResult body(const CommandContext&, const CommandArgs&)`. A name
// without a bound body is not dispatched (the caller gets "Command {name} not found").
#include <span>
#include <string_view>

#include "core/command.hpp"

namespace vexlo {

// Whether a call's arguments or result carry vault secrets: the dispatcher then zeroes its copies of
// them (the payload, the result and its text) once the call is answered.
enum class Secrets { None, Carried };

struct CommandEntry {
  const CommandSpec* signature = nullptr;
  CommandBody body = nullptr;
  RunOn run_on = RunOn::Async;
  Secrets secrets = Secrets::None;
  CommandTextBody text_body = nullptr;  // the same result as `body`, written as text: used for answers
};

// All commands the UI may call, with their argument specs, in the table's order.
std::span<const CommandSpec> command_specs();
const CommandSpec* find_command_spec(std::string_view name);
// The command with a bound body; exact, case-sensitive match of the whole name.
const CommandEntry* find_command(std::string_view name);

}  // namespace vexlo
