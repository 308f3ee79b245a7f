#pragma once
// The notes flush handshake: before quitting, restarting, relaunching, installing an update or moving
// the notes editor between windows, the windows concerned are asked to save their notes, and the
// operation goes ahead only when every one of them answered success in time. One request at a time in
// the whole process; the answers are recorded by acknowledge_notes_flush (notes/flush_commands.hpp).
//
// A successful begin_notes_flush must always be followed by wait_notes_flush with its id: only the wait
// returns the state to idle.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/notes_flush_state.hpp"
#include "framework/app.hpp"
#include "util/guarded.hpp"

namespace vexlo {

inline constexpr std::string_view kFlushNotesBeforeQuit = "flush-notes-before-quit";
inline constexpr std::string_view kFlushNotesBeforeClose = "flush-notes-before-close";

inline constexpr std::string_view kNotesFlushBusyText = "正在保存便签，请稍后重试";
inline constexpr std::string_view kNotesFlushFailedText = "便签保存失败，已取消操作，请保留当前编辑窗口并重试";
inline constexpr std::string_view kNotesFlushTimeoutText = "等待便签保存超时，已取消操作，请保留编辑窗口并重试";

// The windows asked before quit-like operations, in asking order.
inline constexpr std::string_view kQuitFlushLabels[] = {"main", "notes", "preview", "diagnostics"};

// Sends the flush event with the request id to one window; an error counts as that window's failure.
using NotesFlushSender =
    std::function<std::expected<void, std::string>(const std::string& label, std::string_view event, std::uint64_t id)>;

// The clock of the wait: a monotonic now and a sleep (tests pass a simulated one).
struct NotesFlushClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
const NotesFlushClock& steady_notes_flush_clock();

// Starts a request for `labels` and sends `event` to each of them (the lock is not held while sending).
// Gives the new id, or kNotesFlushBusyText while another request is active (nothing is sent then).
std::expected<std::uint64_t, std::string> begin_notes_flush(Guarded<NotesFlushState>& flush,
                                                            const std::vector<std::string>& labels,
                                                            std::string_view event, const NotesFlushSender& send);
// The same through the framework: the event goes to the pages of each window label.
std::expected<std::uint64_t, std::string> begin_notes_flush(const fw::AppHandle& app,
                                                            const std::vector<std::string>& labels,
                                                            std::string_view event);

// Blocks until every asked window answered (success, or kNotesFlushFailedText when one failed) or until
// the wait reaches 5 s (kNotesFlushTimeoutText). Either way the request ends. Never on the UI thread.
std::expected<void, std::string> wait_notes_flush(Guarded<NotesFlushState>& flush, std::uint64_t request_id,
                                                  const NotesFlushClock& clock = steady_notes_flush_clock());
std::expected<void, std::string> wait_notes_flush(const fw::AppHandle& app, std::uint64_t request_id);

// The existing windows among kQuitFlushLabels, in that order.
std::vector<std::string> existing_quit_flush_labels(const fw::AppHandle& app);

// Asks the existing windows among main, notes, preview and diagnostics, and waits for them.
std::expected<void, std::string> flush_windows_before_quit(const fw::AppHandle& app);

// Removes `label` from the pending set; true when it was there.
bool remove_pending_flush_label(std::set<std::string>& pending, const std::string& label);

}  // namespace vexlo
