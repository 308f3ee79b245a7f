#include "app/dispatch.hpp"

#include <exception>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/compact_json.hpp"
#include "core/log.hpp"
#include "util/wipe.hpp"

namespace vexlo {

namespace {

template <class T>
CommandArgs::Value wrap(std::expected<T, std::string> decoded, std::string& error) {
  if (!decoded) {
    error = std::move(decoded.error());
    return {};
  }
  return CommandArgs::Value(std::move(*decoded));
}

// One present value to its kind; `error` is set on failure. `repeated`: member keys given twice inside it.
CommandArgs::Value decode_value(ArgKind kind, const Json& value, std::span<const std::string> repeated,
                                std::string& error) {
  switch (kind) {
    case ArgKind::I64: return wrap(decode_i64(value), error);
    case ArgKind::U64: return wrap(decode_u64(value), error);
    case ArgKind::F64: return wrap(decode_f64(value), error);
    case ArgKind::Text: return wrap(decode_text(value), error);
    case ArgKind::Bool: return wrap(decode_bool(value), error);
    case ArgKind::TextList: return wrap(decode_text_list(value), error);
    case ArgKind::Any: return CommandArgs::Value(value);
    case ArgKind::HistoryOptions: return wrap(decode_record<HistoryOptions>(value, repeated), error);
    case ArgKind::DragPasteItem: return wrap(decode_record<DragPasteItem>(value, repeated), error);
    case ArgKind::NoteInput: return wrap(decode_record<NoteInput>(value, repeated), error);
    case ArgKind::NoteFolderInput: return wrap(decode_record<NoteFolderInput>(value, repeated), error);
    case ArgKind::NoteImageInput: return wrap(decode_record<NoteImageInput>(value, repeated), error);
    case ArgKind::SnippetInput: return wrap(decode_record<SnippetInput>(value, repeated), error);
    case ArgKind::SnippetGroupInput: return wrap(decode_record<SnippetGroupInput>(value, repeated), error);
    case ArgKind::SaveFavoriteGroupInput:
      return wrap(decode_record<SaveFavoriteGroupInput>(value, repeated), error);
    case ArgKind::PasswordEntryInput: return wrap(decode_record<PasswordEntryInput>(value, repeated), error);
  }
  error = "unknown argument kind";
  return {};
}

// The heap is not trimmed here after a large answer: its pieces are blocks mapped on their own, which
// go back to the system when freed, and a trim after every answer cost more than writing it. What a
// burst of answers leaves in the heap goes back once the bridge's workers fall idle.
void answer(const fw::InvokeResponderPtr& responder, CommandTextResult& result) {
  if (!responder) return;
  if (result) {
    // Handed on, not copied: whoever sends it wipes it once sent.
    responder->resolve_json_text(std::move(*result));
  } else {
    responder->reject(Json(result.error()));
  }
}

}  // namespace

std::expected<CommandArgs, std::string> decode_command_args(const CommandSpec& signature,
                                                            const std::optional<Json>& payload,
                                                            std::span<const fw::RepeatedMember> repeated_members) {
  CommandArgs args(signature);
  auto arg_specs = signature.args();
  for (std::size_t i = 0; i < arg_specs.size(); ++i) {
    const ArgSpec& arg = arg_specs[i];
    auto fail = [&](std::string_view reason) {
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", arg.key, signature.name, reason));
    };
    if (!payload) {
      return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                              signature.name, arg.key));
    }
    // A discarded payload: the call's text nested deeper than the JSON reader allows.
    if (payload->is_discarded()) return fail("recursion limit exceeded");
    const Json* value = nullptr;
    if (payload->is_object()) {
      auto it = payload->find(arg.key);
      if (it != payload->end()) value = &*it;
    }
    // Absent, or null for an optional key: not given. A required Any takes null as its value.
    bool not_given = value == nullptr || (value->is_null() && arg.optional);
    if (not_given) {
      if (arg.optional) continue;
      return fail(fmt::format("command {} missing required key {}", signature.name, arg.key));
    }
    std::vector<std::string> repeated;
    for (const auto& [argument, member] : repeated_members)
      if (argument == arg.key) repeated.push_back(member);
    std::string error;
    CommandArgs::Value decoded = decode_value(arg.kind, *value, repeated, error);
    if (!error.empty()) return fail(error);
    args.set(i, std::move(decoded));
  }
  return args;
}

namespace {

// Decodes the call's arguments and runs `body` on them; an exception becomes the generic rejection.
template <class Body>
auto decode_and_run(const CommandEntry& entry, const std::optional<Json>& payload, const CommandContext& context,
                    std::span<const fw::RepeatedMember> repeated_members, Body body)
    -> decltype(body(context, std::declval<const CommandArgs&>())) {
  try {
    auto args = decode_command_args(*entry.signature, payload, repeated_members);
    if (!args) return std::unexpected(std::move(args.error()));
    return body(context, *args);
  } catch (...) {
    write_log(LogLevel::Error, fmt::format("命令 {} 执行时发生异常", entry.signature->name));
    return std::unexpected(std::string(kCommandFailedText));
  }
}

}  // namespace

CommandResult run_command(const CommandEntry& entry, const std::optional<Json>& payload,
                          const CommandContext& context, std::span<const fw::RepeatedMember> repeated_members) {
  return decode_and_run(entry, payload, context, repeated_members, entry.body);
}

CommandTextResult run_command_text(const CommandEntry& entry, const std::optional<Json>& payload,
                                   const CommandContext& context,
                                   std::span<const fw::RepeatedMember> repeated_members) {
  if (entry.text_body != nullptr) return decode_and_run(entry, payload, context, repeated_members, entry.text_body);
  CommandResult result = run_command(entry, payload, context, repeated_members);
  if (!result) return std::unexpected(std::move(result.error()));
  // Written here so that records keep their member order.
  std::string text = entry.secrets == Secrets::Carried ? to_compact_json_in_place(*result) : to_compact_json(*result);
  if (entry.secrets == Secrets::Carried) wipe_json(*result);
  return TextPieces(std::move(text));
}

bool command_carries_secrets(std::string_view name) {
  const CommandEntry* entry = find_command(name);
  return entry != nullptr && entry->secrets == Secrets::Carried;
}

bool dispatch_command(const fw::AppHandle& app, fw::InvokeRequest request, fw::InvokeResponderPtr responder) {
  const CommandEntry* entry = find_command(request.command);
  if (entry == nullptr) return false;
  auto task = [app, entry, request = std::move(request), responder = std::move(responder)]() mutable {
    try {
      CommandTextResult result = run_command_text(
          *entry, request.payload, CommandContext{app, request.window_label, responder->outlet()},
          request.repeated_members);
      answer(responder, result);
    } catch (...) {
      // Only a value the framework cannot take ends here; the page still gets an answer.
      write_log(LogLevel::Error, fmt::format("命令 {} 的结果无法发送", entry->signature->name));
      try {
        responder->reject(Json(std::string(kCommandFailedText)));
      } catch (...) {
      }
    }
    if (entry->secrets == Secrets::Carried && request.payload) wipe_json(*request.payload);
  };
  if (entry->run_on == RunOn::BlockingPool) {
    app.spawn_blocking(std::move(task));
  } else {
    app.spawn(std::move(task));
  }
  return true;
}

}  // namespace vexlo
