#include "clipboard/drag_paste.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "clipboard/mouse_hook.hpp"
#include "clipboard/paste.hpp"
#include "clipboard/paste_commands.hpp"
#include "clipboard/writer.hpp"
#include "desktop/focus.hpp"
#include "desktop/panel.hpp"

namespace vexlo {

std::atomic<std::uint64_t> DRAG_SESSION_COUNTER{0};

namespace {

constexpr DragPasteState kEnded{false, false, false};

std::mutex g_wait_mutex;
std::function<void(std::uint64_t)> g_expiry_wait;

void wait_for_expiry(std::uint64_t session_id) {
  std::function<void(std::uint64_t)> wait;
  {
    std::lock_guard lock(g_wait_mutex);
    wait = g_expiry_wait;
  }
  if (wait) {
    wait(session_id);
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(30));
  }
}

// Nearest integer, halves away from zero, clamped to 32 bits.
std::optional<std::int32_t> screen_coordinate(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  double rounded = std::round(*value);
  if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

std::int64_t saturating_square(std::int64_t v) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::int64_t out = 0;
  return __builtin_mul_overflow(v, v, &out) ? max : out;
}

std::int64_t distance_squared(std::int64_t dx, std::int64_t dy) {
  std::int64_t sum = 0;
  return __builtin_add_overflow(saturating_square(dx), saturating_square(dy), &sum)
             ? std::numeric_limits<std::int64_t>::max()
             : sum;
}

// Takes the stored session out; none remains.
std::optional<DragPasteSession> take_session(AppState& state) {
  auto session = state.drag_paste.lock();
  std::optional<DragPasteSession> taken = std::move(*session);
  session->reset();
  return taken;
}

// Drops the stored session when it is still the given one; the caller reports the end.
bool end_session_if_current(AppState& state, std::uint64_t session_id) {
  {
    auto session = state.drag_paste.lock();
    if (!session->has_value() || (*session)->session_id != session_id) return false;
    session->reset();
  }
  DRAG_TRACKING.exchange(false);
  return true;
}

}  // namespace

void set_drag_expiry_wait(std::function<void(std::uint64_t)> wait) {
  std::lock_guard lock(g_wait_mutex);
  g_expiry_wait = std::move(wait);
}

void emit_drag_paste_state(const fw::AppHandle& app, const DragPasteState& state) {
  // The keys' alphabetical order is also the order the panel documents.
  nlohmann::json payload{{"active", state.active}, {"dragging", state.dragging}, {"outside", state.outside}};
  (void)app.emit_to("main", "drag-paste-state", payload);
}

void drop_drag_paste_session(AppState& state) {
  state.drag_paste.lock()->reset();
  DRAG_TRACKING.exchange(false);
}

void track_drag_paste(const fw::AppHandle& app, std::uint32_t message, std::int32_t x, std::int32_t y,
                      bool left_down) {
  auto state = app.state<AppState>();
  auto main = app.get_window("main");
  if (!main) {
    drop_drag_paste_session(*state);
    return;
  }
  const bool inside = point_in_main_panel(*main, x, y);

  // A move with the button up means its release came before the session was stored: the press is over,
  // so the session ends as a release would, and no later move or click can turn it into a drop.
  if (message == platform::kWmMouseMove && !left_down) {
    if (!take_session(*state)) return;
    DRAG_TRACKING.exchange(false);
    emit_drag_paste_state(app, kEnded);
    return;
  }

  if (message == platform::kWmMouseMove) {
    std::optional<DragPasteState> report;
    {
      auto session = state->drag_paste.lock();
      if (!session->has_value()) return;
      DragPasteSession& s = **session;
      if (!s.dragging) {
        // Without a press point the start is the pointer itself, so such a session never drags.
        auto [sx, sy] = s.press_point.value_or(std::pair{x, y});
        if (distance_squared(std::int64_t{x} - sx, std::int64_t{y} - sy) >= 64) {
          s.dragging = true;
          s.outside = !inside;
          report = DragPasteState{true, true, s.outside};
        }
      } else if (!inside != s.outside) {
        s.outside = !inside;
        report = DragPasteState{true, true, s.outside};
      }
    }
    if (report) emit_drag_paste_state(app, *report);
    return;
  }

  if (message != platform::kWmLButtonUp) return;
  std::optional<DragPasteSession> ended = take_session(*state);
  DRAG_TRACKING.exchange(false);
  if (!ended) return;
  if (inside || !ended->dragging) {
    emit_drag_paste_state(app, kEnded);
    return;
  }
  (void)fw::spawn_named_thread("", [app, session = std::move(*ended), x, y] { run_drag_paste(app, session, x, y); });
}

void run_drag_paste(const fw::AppHandle& app, const DragPasteSession& session, std::int32_t x, std::int32_t y) {
  std::lock_guard paste(paste_lock());
  DRAG_TRACKING.exchange(false);
  auto state = app.state<AppState>();
  if (auto written = write_clipboard_item(app, session.item.content, session.item.content_type, false); !written) {
    write_log(LogLevel::Error, fmt::format("[drag-paste] 内容写入剪贴板失败，已取消本次粘贴: {}", written.error()));
    emit_drag_paste_state(app, kEnded);
    return;
  }
  state->paste_hide_active.store(true);
  if (!session.pinned_at_start) {
    // A plain hide: the panel keeps its focus flags and its tab, unlike hide_main_panel.
    if (auto main = app.get_window("main")) (void)main->hide();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  auto target = root_window_at_point(x, y);
  const bool focused = target && !is_own_process_window(*target) &&
                       static_cast<std::intptr_t>(*target) > 0 && force_foreground_window(*target) &&
                       platform::foreground_window() == *target;
  if (!focused) {
    write_log(LogLevel::Warn, "[drag-paste] 无法恢复目标焦点，已取消按键发送");
  } else if (!send_ctrl_v()) {
    write_log(LogLevel::Warn, "[drag-paste] 按键发送失败，内容已保留在剪贴板");
  } else {
    write_log(LogLevel::Info,
              fmt::format("[drag-paste] 已粘贴到光标下窗口 {}", static_cast<std::int64_t>(*target)));
  }
  state->paste_hide_active.store(false);
  close_preview_window(app);
  emit_drag_paste_state(app, kEnded);
}

void expire_drag_session(const fw::AppHandle& app, std::uint64_t session_id) {
  wait_for_expiry(session_id);
  if (end_session_if_current(*app.state<AppState>(), session_id)) emit_drag_paste_state(app, kEnded);
}

namespace clipboard_commands {

CommandResult begin_drag_paste(const CommandContext& context, const CommandArgs& args) {
  DragPasteItem item = args.record<DragPasteItem>("item");
  if (auto valid = validate_content_type(item.content_type); !valid) return std::unexpected(valid.error());
  auto state = context.app.state<AppState>();
  const bool pinned = state->pin_mode.load();
  // Takes the db lock only for the image lookup; pruning files locks it on its own.
  auto content = prepare_entry_content(context.app, item.content, item.content_type, item.record_id);
  if (!content) return std::unexpected(content.error());
  item.content = std::move(*content);

  DRAG_TRACKING.exchange(true);
  std::optional<std::pair<std::int32_t, std::int32_t>> press;
  auto px = screen_coordinate(item.screen_x), py = screen_coordinate(item.screen_y);
  if (px && py) press.emplace(*px, *py);
  const std::uint64_t session_id = DRAG_SESSION_COUNTER.fetch_add(1) + 1;
  {
    auto session = state->drag_paste.lock();
    if (session->has_value() && (*session)->dragging) return std::unexpected("已有拖拽操作正在进行，请先松开鼠标");
    *session = DragPasteSession{std::move(item), session_id, press, false, false, pinned};
  }
  // Checked after storing: a release the mouse worker handled before the store found no session, and
  // the hook has noted it by now. That press is over, so its session ends here.
  if (!LEFT_BUTTON_DOWN.load()) {
    if (end_session_if_current(*state, session_id)) emit_drag_paste_state(context.app, kEnded);
    return OrderedJson(nullptr);
  }
  auto app = context.app;
  (void)fw::spawn_named_thread("", [app, session_id] { expire_drag_session(app, session_id); });
  return OrderedJson(nullptr);
}

}  // namespace clipboard_commands
}  // namespace vexlo
