#pragma once
// The windows' answers to a notes flush request.
#include <cstdint>
#include <string>

#include "core/command.hpp"
#include "core/notes_flush_state.hpp"
#include "util/guarded.hpp"

namespace vexlo {

// Records one window's answer: counted only for the active request with that id while the window is
// still pending; a false answer marks the request failed for good. Everything else is dropped silently.
void acknowledge_notes_flush(Guarded<NotesFlushState>& flush, std::uint64_t request_id, const std::string& label,
                             bool success);
void acknowledge_notes_flush(const fw::AppHandle& app, std::uint64_t request_id, const std::string& label,
                             bool success);

namespace notes_flush_commands {

// notes_flushed and notes_flushed_for_close (requestId, success): either answers either kind of request.
CommandResult notes_flushed(const CommandContext& context, const CommandArgs& args);
CommandResult notes_flushed_for_close(const CommandContext& context, const CommandArgs& args);

}  // namespace notes_flush_commands
}  // namespace vexlo
