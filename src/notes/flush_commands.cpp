/*
 * Takes a window's answer to a flush request from either command and strikes its label off the
 * active request's pending list under the flush state's mutex.
 */
#include "notes/flush_commands.hpp"

#include "core/state.hpp"
#include "desktop/notes_flush.hpp"

namespace vexlo {

void acknowledge_notes_flush(Guarded<NotesFlushState>& flush, std::uint64_t request_id, const std::string& label,
                             bool success) {
  auto state = flush.lock();
  auto& active = state->active_request;
  if (!active || active->request_id != request_id) return;
  // Removal doubles as the membership test: a window that answers twice, or was not asked, is
  // turned away here before its success value is looked at.
  if (!remove_pending_flush_label(active->pending_labels, label)) return;
  if (!success) active->failed = true;
}

void acknowledge_notes_flush(const fw::AppHandle& app, std::uint64_t request_id, const std::string& label,
                             bool success) {
  acknowledge_notes_flush(app.state<AppState>()->notes_flush, request_id, label, success);
}

namespace notes_flush_commands {

namespace {

CommandResult answer(const CommandContext& context, const CommandArgs& args) {
  // The label comes from the calling window, not from the arguments, so a page answers only for
  // itself.
  if (context.window_label.empty()) return std::unexpected(std::string("current webview is not a WebviewWindow"));
  acknowledge_notes_flush(context.app, args.u64("requestId"), context.window_label, args.boolean("success"));
  return nullptr;
}

}  // namespace

CommandResult notes_flushed(const CommandContext& context, const CommandArgs& args) { return answer(context, args); }

CommandResult notes_flushed_for_close(const CommandContext& context, const CommandArgs& args) {
  return answer(context, args);
}

}  // namespace notes_flush_commands
}  // namespace vexlo
