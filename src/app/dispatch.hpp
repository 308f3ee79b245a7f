#pragma once
// The IPC command dispatcher registered with the framework: matches the name on the calling thread and
// runs decoding and body as a task of the async runtime.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "framework/app.hpp"
#include "framework/ipc.hpp"

namespace vexlo {

// The rejection of a body that ended by an exception (the exception itself is never shown or logged:
// it may carry arguments).
inline constexpr std::string_view kCommandFailedText = "命令执行失败: 内部错误";

// Registered as the framework's invoke handler. False when the name is not a command with a body (the
// framework then answers "Command {name} not found"); otherwise the call is answered by its task.
bool dispatch_command(const fw::AppHandle& app, fw::InvokeRequest request, fw::InvokeResponderPtr responder);

// Registered as the framework's test of secret commands: those whose arguments or result carry vault
// secrets.
bool command_carries_secrets(std::string_view name);

// Decodes the payload's arguments in the command's key order; the first failure gives the full
// "invalid args `{key}` for command `{name}`: {reason}" text. An empty payload means raw bytes.
// `repeated_members`: member keys the call's text gave twice inside an argument's object.
std::expected<CommandArgs, std::string> decode_command_args(const CommandSpec& signature,
                                                            const std::optional<Json>& payload,
                                                            std::span<const fw::RepeatedMember> repeated_members = {});

// Decodes and runs one call; never throws.
CommandResult run_command(const CommandEntry& entry, const std::optional<Json>& payload,
                          const CommandContext& context,
                          std::span<const fw::RepeatedMember> repeated_members = {});
// The same with the result as the compact JSON text its answer carries, the way its task runs it.
CommandTextResult run_command_text(const CommandEntry& entry, const std::optional<Json>& payload,
                                   const CommandContext& context,
                                   std::span<const fw::RepeatedMember> repeated_members = {});

}  // namespace vexlo
