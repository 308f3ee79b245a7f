/*
 * Runs the application's event loop, its windows and the delivery of events to the pages that show
 * them. Builder collects handlers in one shared AppInner; build claims the single instance and
 * attaches the desktop, and App::run then calls the setup hook and enters the loop. Work for the
 * UI thread goes through AppInner::post, which takes tasks until the loop has ended. Window and
 * AppHandle are thin handles on shared inner objects, and a window refers to its application only
 * weakly. The loop state, the window list, the pages and the managed state each have their own
 * mutex.
 */
#include "framework/app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>

#include "framework/app_inner.hpp"
#include "framework/desktop.hpp"
#include "framework/panic.hpp"
#include "framework/shortcut_keys.hpp"
#include "platform/input.hpp"
#include "platform/message_box.hpp"
#include "platform/process.hpp"

namespace vexlo::fw {

using detail::AppInner;
using detail::WindowInner;

namespace {

// Accepts "all-data-cleared" but not "a b" or "a.b". The unsigned char matters: std::isalnum is
// undefined for negative values, which bytes above 127 could give.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

std::expected<void, std::string> gone(const WindowInner& w) {
  return std::unexpected("window `" + w.label + "` no longer exists");
}

// The made-up monitor lets build_window compute a size and a position even when the platform lists
// none.
platform::MonitorInfo primary_monitor() {
  auto list = platform::monitors();
  if (list.empty()) return platform::MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  return list.front();
}

// The monitor is chosen by the top-left corner, with right and bottom edges exclusive: beside a
// monitor spanning 0 to 1920, a window at left 1920 belongs to the next one. A corner outside all
// monitors takes the first one's scale.
double scale_of(const platform::Rect& rect) {
  auto list = platform::monitors();
  for (auto& m : list)
    if (rect.left >= m.area.left && rect.left < m.area.right && rect.top >= m.area.top && rect.top < m.area.bottom)
      return m.scale;
  return list.empty() ? 1.0 : list.front().scale;
}

// These two events expect an answer for each window, so deliver records them per page instead of
// just sending them.
const std::string kFlushQuit = "flush-notes-before-quit";
const std::string kFlushClose = "flush-notes-before-close";

}  // namespace

// ---------------------------------------------------------------- AppInner

namespace detail {

// May be called from other threads. Once the loop has ended the task is dropped without notice, so
// a caller waiting for its task must also watch loop_ended, as run_on_ui_and_wait does.
void AppInner::post(std::function<void()> fn) {
  {
    std::lock_guard lock(loop_mutex);
    if (loop_ended) return;
    loop_queue.push_back(std::move(fn));
  }
  wake_loop(*this);
}

// The decision is made in a posted task, so returning from here does not mean the application
// ends. The handler may call the prevent callback only during its own call, since the callback
// refers to a local variable.
void AppInner::request_exit(std::optional<int> code) {
  auto self = shared_from_this();
  post([self, code] {
    bool prevented = false;
    if (self->run_handler) {
      RunEvent event{RunEventKind::ExitRequested, code, [&prevented] { prevented = true; }};
      self->run_handler(self->handle(), event);
    }
    if (prevented) return;
    self->finish_exit(code);
  });
}

// False when the loop has already ended. The Exit event goes out before loop_ended is set, and
// without loop_mutex held, because a handler that posts a task needs that mutex.
bool AppInner::finish_exit(std::optional<int> code) {
  {
    std::lock_guard lock(loop_mutex);
    if (loop_ended) return false;
  }
  if (run_handler) run_handler(handle(), RunEvent{RunEventKind::Exit, code, {}});
  std::lock_guard lock(loop_mutex);
  exit_code = code.value_or(0);
  loop_ended = true;
  loop_cv.notify_all();
  return true;
}

void AppInner::session_event(RunEventKind kind) {
  auto self = shared_from_this();
  post([self, kind] {
    if (self->run_handler) {
      self->run_handler(self->handle(), RunEvent{kind, std::nullopt, {}});
    } else if (kind == RunEventKind::SessionEnd) {
      self->finish_exit(0);  // nobody to save anything first
    }
  });
}

// Works on a copy, so a handler may register another one or close the window without holding up
// the mutex; a handler added during the dispatch sees the next event first.
void AppInner::dispatch_window_event(const std::shared_ptr<WindowInner>& window, const WindowEvent& event) {
  std::vector<std::function<void(const WindowEvent&)>> handlers;
  {
    std::lock_guard lock(window->mutex);
    handlers = window->handlers;
  }
  for (auto& h : handlers) h(event);
}

// Null for a handle that is not in the list, which is how the desktop listeners below pass over
// other programs' windows.
std::shared_ptr<WindowInner> AppInner::window_by_hwnd(platform::Hwnd hwnd) {
  std::lock_guard lock(windows_mutex);
  for (auto& w : windows)
    if (w->hwnd == hwnd) return w;
  return nullptr;
}

// The window leaves the list at once, so its label can be reused before the Destroyed handlers
// run. The task holds the window, which keeps it alive for those handlers. Leaving without a code
// ends in exit code 0.
void AppInner::window_destroyed(const std::shared_ptr<WindowInner>& window) {
  bool none_left = false;
  {
    std::lock_guard lock(windows_mutex);
    std::erase(windows, window);
    none_left = windows.empty();
  }
  auto self = shared_from_this();
  post([self, window, none_left] {
    self->dispatch_window_event(window, WindowEvent{WindowEventKind::Destroyed});
    // A window built meanwhile (a panel rebuilt in place) means the last window did not go away.
    bool still_none = false;
    if (none_left) {
      std::lock_guard lock(self->windows_mutex);
      still_none = self->windows.empty();
    }
    if (still_none) self->request_exit(std::nullopt);
  });
}

void AppInner::deliver(const std::optional<std::string>& label, const std::string& event, const Json& payload) {
  // Serialised once; the pages share the same text.
  auto data = std::make_shared<const std::string>(payload.dump());
  if (event != kFlushQuit && event != kFlushClose) {
    (void)deliver_text(label, event, std::move(data));
    return;
  }
  std::vector<std::string> with_page;
  {
    std::lock_guard lock(pages_mutex);
    for (auto& page : pages) {
      // A reader that is no window's page has no notes to save and would never answer.
      if (page->label().empty() || (label && page->label() != *label)) continue;
      // Sending and recording happen under one hold of pages_mutex. flush_answer_completes_window
      // takes the same mutex, so even a very quick answer finds its request recorded.
      page->push(PageEvent{event, data});
      with_page.push_back(page->label());
      page_flushes[page.get()].emplace_back(event, payload);
    }
  }
  // A window that shows no page has no notes editor: its flush answer is an immediate success.
  std::vector<std::string> targets;
  {
    std::lock_guard lock(windows_mutex);
    for (auto& w : windows)
      if (!label || w->label == *label) targets.push_back(w->label);
  }
  // Runs after both locks are released, because answering goes through invoke, whose flush check
  // can take pages_mutex itself.
  for (auto& target : targets)
    if (std::find(with_page.begin(), with_page.end(), target) == with_page.end())
      answer_flush_for_pageless(target, event, payload);
}

// Expects text that is already JSON and does not record anything. Without a label it reaches every
// connected page, including readers that belong to no window.
void AppInner::deliver_text(const std::optional<std::string>& label, const std::string& event,
                            std::shared_ptr<const std::string> data) {
  std::lock_guard lock(pages_mutex);
  for (auto& page : pages)
    if (!label || page->label() == *label) page->push(PageEvent{event, data});
}

// The event's payload is the request id the answer must carry. The request names no page, so
// flush_answer_completes_window lets it pass, and the empty sink means nobody receives the
// response.
void AppInner::answer_flush_for_pageless(const std::string& label, const std::string& event, const Json& payload) {
  std::string command = event == kFlushQuit ? "notes_flushed" : "notes_flushed_for_close";
  invoke(InvokeRequest{command, Json{{"requestId", payload}, {"success", true}}, label},
         std::make_shared<InvokeResponder>(InvokeResponder::Sink()));
}

// True lets the request go on to the application. Say pages A and B show the same window and both
// were sent request 7: A's success gives false because B still owes its answer, then B's gives
// true. Other commands, and answers to requests the page was not sent, pass unchanged.
bool AppInner::flush_answer_completes_window(const InvokeRequest& request) {
  if (request.page_id.empty() || !request.payload || !request.payload->is_object()) return true;
  if (request.command != "notes_flushed" && request.command != "notes_flushed_for_close") return true;
  const Json& args = *request.payload;
  auto id = args.find("requestId");
  auto success = args.find("success");
  if (id == args.end() || success == args.end()) return true;
  // Reads page_flushes, so it may be called only once the lock below is held.
  const auto asked = [&](const PageChannel* page) {
    auto it = page_flushes.find(page);
    return it != page_flushes.end() &&
           std::any_of(it->second.begin(), it->second.end(), [&](const auto& flush) { return flush.second == *id; });
  };
  std::lock_guard lock(pages_mutex);
  auto self = std::find_if(pages.begin(), pages.end(), [&](const auto& page) {
    return page->label() == request.window_label && page->page_id() == request.page_id;
  });
  if (self == pages.end() || !asked(self->get())) return true;
  // Removed whatever the outcome, so that detach_page does not answer the same request again when
  // this page goes away.
  std::erase_if(page_flushes[self->get()], [&](const auto& flush) { return flush.second == *id; });
  // A failure goes on at once; there is no point in waiting for the window's other pages.
  if (*success != Json(true)) return true;
  return std::none_of(pages.begin(), pages.end(), [&](const auto& page) {
    return page->label() == request.window_label && asked(page.get());
  });
}

// An answer held back for another page still resolves, so the page that sent it is not left
// waiting. Everything else runs as a posted task, where a handler returning false means the
// command is unknown.
void AppInner::invoke(InvokeRequest request, InvokeResponderPtr responder) {
  // Another page of the window still saves: this answer waits for its.
  if (!flush_answer_completes_window(request)) {
    responder->resolve(nullptr);
    return;
  }
  auto self = shared_from_this();
  post([self, request = std::move(request), responder]() mutable {
    // Copied before the request is moved into the handler, because the rejection still needs the
    // name.
    std::string name = request.command;
    bool handled = self->invoke_handler && self->invoke_handler(self->handle(), std::move(request), responder);
    if (!handled) responder->reject(Json("Command " + name + " not found"));
  });
}

// Runs the handler on the calling thread rather than through the loop. False means the scheme is
// not registered, and nothing has been answered.
bool AppInner::scheme_request(const std::string& scheme, SchemeRequest request, SchemeResponderPtr responder) {
  auto it = schemes.find(scheme);
  if (it == schemes.end()) return false;
  it->second(handle(), std::move(request), std::move(responder));
  return true;
}

// A page may connect before its window exists. No PageLoad is posted then; build_window does it
// once the window is listed.
std::shared_ptr<PageChannel> AppInner::attach_page(const std::string& label) {
  auto channel = std::make_shared<PageChannel>(label);
  {
    std::lock_guard lock(pages_mutex);
    pages.push_back(channel);
  }
  std::shared_ptr<WindowInner> window;
  {
    std::lock_guard lock(windows_mutex);
    for (auto& w : windows)
      if (w->label == label) window = w;
  }
  if (window) {
    auto self = shared_from_this();
    post([self, window] { self->dispatch_window_event(window, WindowEvent{WindowEventKind::PageLoad}); });
  }
  return channel;
}

// A page that goes away can no longer answer, so its open flush requests are answered as saved on
// the window's behalf; otherwise a quit or close would keep waiting for it.
void AppInner::detach_page(const std::shared_ptr<PageChannel>& channel) {
  std::vector<std::pair<std::string, Json>> flushes;
  {
    std::lock_guard lock(pages_mutex);
    std::erase(pages, channel);
    // The map is keyed by the channel's address. The entry must go with the channel, or a later
    // channel at the same address would inherit its requests.
    if (auto it = page_flushes.find(channel.get()); it != page_flushes.end()) {
      flushes = std::move(it->second);
      page_flushes.erase(it);
    }
    // A request another page of the window was sent and has not answered is its to answer.
    std::erase_if(flushes, [&](const auto& flush) {
      return std::any_of(pages.begin(), pages.end(), [&](const auto& page) {
        if (page->label() != channel->label()) return false;
        auto it = page_flushes.find(page.get());
        return it != page_flushes.end() && std::any_of(it->second.begin(), it->second.end(),
                                                       [&](const auto& other) { return other.second == flush.second; });
      });
    });
  }
  // The answer rule ignores a second answer from one window, so requests the page did answer stay as
  // they were; only those it left unanswered now count as saved.
  if (flushes.empty()) return;
  // With the window itself gone there is nobody left to answer for.
  bool window_exists = false;
  {
    std::lock_guard lock(windows_mutex);
    for (auto& w : windows)
      if (w->label == channel->label()) window_exists = true;
  }
  if (!window_exists) return;
  for (auto& [event, payload] : flushes) answer_flush_for_pageless(channel->label(), event, payload);
}

}  // namespace detail

// ---------------------------------------------------------------- Window

const std::string& Window::label() const { return inner_->label; }
std::uintptr_t Window::native_handle() const { return inner_->hwnd; }
// Turns false as soon as destroy begins, before the desktop window is removed.
bool Window::alive() const { return !inner_->destroyed.load(); }

namespace {

// Applies a change to the window's desktop record; the desktop reports moves and resizes itself
// (watch_geometry), whoever makes them.
std::expected<void, std::string> change_window(const std::shared_ptr<WindowInner>& w,
                                               const std::function<void(platform::WindowInfo&)>& change) {
  if (w->destroyed.load()) return gone(*w);
  if (!platform::update_window(w->hwnd, change)) return gone(*w);
  return {};
}

// Where the desktop's webview host refreshes an undecorated window's frame when it is shown or its
// always-on-top state changes, the caption bits come back with it (the desktop layer strips them again
// afterwards).
void refresh_frame(platform::WindowInfo& info, const WindowConfig& config) {
  if (!config.decorations && detail::shown_windows_regain_caption()) info.style |= platform::kWsCaption;
}

}  // namespace

const WindowConfig& Window::config() const { return inner_->config; }

// Also restores a minimized window. The activation below comes after the record has changed, so
// the window is already visible when it takes the foreground.
std::expected<void, std::string> Window::show() const {
  auto config = inner_->config;
  auto r = change_window(inner_, [&config](platform::WindowInfo& info) {
    info.visible = true;
    info.minimized = false;
    refresh_frame(info, config);
  });
  if (!r) return r;
  // Showing activates the window unless it cannot take the focus.
  auto info = platform::window_info(inner_->hwnd);
  // A window configured with focused off appears without taking the foreground from the current
  // one.
  if (info && info->focusable && inner_->config.focused) platform::set_foreground_window(inner_->hwnd);
  return {};
}

std::expected<void, std::string> Window::hide() const {
  return change_window(inner_, [](platform::WindowInfo& info) { info.visible = false; });
}

// A hidden window is made visible first. One that cannot take the focus is left alone, and the
// call still counts as a success.
std::expected<void, std::string> Window::set_focus() const {
  if (inner_->destroyed.load()) return gone(*inner_);
  auto info = platform::window_info(inner_->hwnd);
  if (!info || !info->alive) return gone(*inner_);
  if (!info->focusable) return {};
  if (!info->visible) change_window(inner_, [](platform::WindowInfo& i) { i.visible = true; });
  platform::set_foreground_window(inner_->hwnd);
  return {};
}

// Success means the request was posted, not that the window closed: a CloseRequested handler may
// still prevent it. The handler must do so before it returns, since the callback refers to a local
// variable.
std::expected<void, std::string> Window::close() const {
  if (inner_->destroyed.load()) return gone(*inner_);
  auto app = inner_->app.lock();
  if (!app) return gone(*inner_);
  auto w = inner_;
  app->post([app, w] {
    bool prevented = false;
    WindowEvent e{WindowEventKind::CloseRequested};
    e.prevent_close = [&prevented] { prevented = true; };
    app->dispatch_window_event(w, e);
    if (!prevented) Window(w).destroy();
  });
  return {};
}

// The exchange lets exactly one caller through; later ones get the "no longer exists" error. The
// desktop window is destroyed before window_destroyed takes it off the list and posts the
// Destroyed event.
std::expected<void, std::string> Window::destroy() const {
  if (inner_->destroyed.exchange(true)) return gone(*inner_);
  auto app = inner_->app.lock();
  // Without the application there is no list or loop to tell, so just the desktop window is
  // removed.
  if (!app) {
    platform::destroy_window(inner_->hwnd);
    return {};
  }
  detail::window_closing(*app, inner_->label);
  detail::destroy_desktop_window(*app, inner_->hwnd);
  app->window_destroyed(inner_);
  return {};
}

std::expected<void, std::string> Window::set_position(PhysicalPosition p) const {
  return change_window(inner_, [p](platform::WindowInfo& info) {
    // The size is read before the rectangle is replaced. Moving {100, 100, 500, 400} to (0, 0)
    // gives {0, 0, 400, 300}.
    auto w = info.rect.width(), h = info.rect.height();
    info.rect = {p.x, p.y, p.x + w, p.y + h};
  });
}

// Converts with the scale of the monitor the window is on and keeps the top-left corner. Adding
// 0.5 rounds to the nearest pixel: a width of 335 at scale 1.25 is 418.75 and becomes 419.
std::expected<void, std::string> Window::set_size(LogicalSize size) const {
  auto before = platform::window_info(inner_->hwnd);
  double scale = before ? scale_of(before->rect) : 1.0;  // read outside the desktop's lock
  return change_window(inner_, [size, scale](platform::WindowInfo& info) {
    info.rect.right = info.rect.left + static_cast<std::int32_t>(size.width * scale + 0.5);
    info.rect.bottom = info.rect.top + static_cast<std::int32_t>(size.height * scale + 0.5);
  });
}

std::expected<void, std::string> Window::set_always_on_top(bool on) const {
  auto config = inner_->config;
  return change_window(inner_, [on, &config](platform::WindowInfo& info) {
    info.always_on_top = on;
    refresh_frame(info, config);
  });
}

std::expected<void, std::string> Window::set_focusable(bool on) const {
  return change_window(inner_, [on](platform::WindowInfo& info) { info.focusable = on; });
}

std::expected<void, std::string> Window::unminimize() const {
  return change_window(inner_, [](platform::WindowInfo& info) { info.minimized = false; });
}

namespace {
// Shared by the getters below. Both the destroyed flag and the desktop's record are checked,
// because either can report the end first. The value is a snapshot that may be out of date once it
// is returned.
template <class T, class F>
std::expected<T, std::string> read_window(const std::shared_ptr<WindowInner>& w, F read) {
  if (w->destroyed.load()) return std::unexpected("window `" + w->label + "` no longer exists");
  auto info = platform::window_info(w->hwnd);
  if (!info || !info->alive) return std::unexpected("window `" + w->label + "` no longer exists");
  return read(*info);
}
}  // namespace

std::expected<PhysicalPosition, std::string> Window::outer_position() const {
  return read_window<PhysicalPosition>(inner_, [](const platform::WindowInfo& i) {
    return PhysicalPosition{i.rect.left, i.rect.top};
  });
}
std::expected<PhysicalSize, std::string> Window::outer_size() const {
  return read_window<PhysicalSize>(inner_, [](const platform::WindowInfo& i) {
    return PhysicalSize{static_cast<std::uint32_t>(i.rect.width()), static_cast<std::uint32_t>(i.rect.height())};
  });
}
// Worked out on each call, so it follows the window to a monitor with another scale.
std::expected<double, std::string> Window::scale_factor() const {
  return read_window<double>(inner_, [](const platform::WindowInfo& i) { return scale_of(i.rect); });
}
std::expected<bool, std::string> Window::is_visible() const {
  return read_window<bool>(inner_, [](const platform::WindowInfo& i) { return i.visible; });
}
// Focus is not read from the window's record; the window has it while it is the foreground window.
std::expected<bool, std::string> Window::is_focused() const {
  auto hwnd = inner_->hwnd;
  return read_window<bool>(inner_, [hwnd](const platform::WindowInfo&) { return platform::foreground_window() == hwnd; });
}
std::expected<bool, std::string> Window::is_minimized() const {
  return read_window<bool>(inner_, [](const platform::WindowInfo& i) { return i.minimized; });
}
std::expected<bool, std::string> Window::is_always_on_top() const {
  return read_window<bool>(inner_, [](const platform::WindowInfo& i) { return i.always_on_top; });
}

// Handlers add up and run in the order they were registered.
void Window::on_window_event(std::function<void(const WindowEvent&)> handler) const {
  std::lock_guard lock(inner_->mutex);
  inner_->handlers.push_back(std::move(handler));
}

// Addresses by label, so every page shown under this window's label receives the event.
std::expected<void, std::string> Window::emit(const std::string& event, const Json& payload) const {
  auto app = inner_->app.lock();
  if (!app) return gone(*inner_);
  return AppHandle(app).emit_to(inner_->label, event, payload);
}

// ---------------------------------------------------------------- AppHandle

void AppHandle::run_on_ui(std::function<void()> fn) const { inner_->post(std::move(fn)); }

// App::run records the thread before the setup hook runs, so the hook can use run_on_ui_and_wait
// without waiting for a loop that has not started.
bool AppHandle::on_ui_thread() const { return std::this_thread::get_id() == inner_->ui_thread; }

// On the UI thread the function is called directly, since waiting there would block the loop that
// has to run it. The call can also return without the function having run, when the loop ends
// first.
void AppHandle::run_on_ui_and_wait(const std::function<void()>& fn) const {
  if (on_ui_thread()) {
    fn();
    return;
  }
  // Shared with the task, so the promise still exists if the task runs after the waiting side has
  // given up.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  inner_->post([fn, done] {
    // Guarded so that a failing function still reaches set_value and the waiting thread is
    // released.
    run_guarded(fn);
    done->set_value();
  });
  // The loop may have ended (or never start): don't wait forever for a queue nobody drains.
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    std::lock_guard lock(inner_->loop_mutex);
    if (inner_->loop_ended) return;
  }
}

// Each call wraps the window in a new Window object, so compare labels or native handles, not the
// returned pointers.
WindowPtr AppHandle::get_window(const std::string& label) const {
  std::lock_guard lock(inner_->windows_mutex);
  for (auto& w : inner_->windows)
    if (w->label == label) return std::make_shared<Window>(w);
  return nullptr;
}

std::vector<WindowPtr> AppHandle::windows() const {
  std::lock_guard lock(inner_->windows_mutex);
  std::vector<WindowPtr> out;
  for (auto& w : inner_->windows) out.push_back(std::make_shared<Window>(w));
  return out;
}

// The label must be unique among the open windows. Size and default position are computed for the
// primary monitor, and the window is listed before its page or focus events are posted.
std::expected<WindowPtr, std::string> AppHandle::build_window(const WindowConfig& config) const {
  if (config.label.empty()) return std::unexpected("window label must not be empty");
  if (detail::windows_need_ui_thread() && !on_ui_thread()) {
    // Preset with the error to return if the loop ends before the build has run.
    std::expected<WindowPtr, std::string> built = std::unexpected("the event loop has ended");
    run_on_ui_and_wait([&] { built = build_window(config); });
    return built;
  }
  {
    std::lock_guard lock(inner_->windows_mutex);
    auto it = inner_->failing_builds.find(config.label);
    // Failures ordered through fail_next_window_builds are used up here, before anything is
    // created.
    if (it != inner_->failing_builds.end() && it->second.first > 0) {
      std::string error = it->second.second;
      if (--it->second.first == 0) inner_->failing_builds.erase(it);
      return std::unexpected(error);
    }
  }
  auto window = std::make_shared<WindowInner>();
  window->app = inner_;
  window->label = config.label;
  window->config = config;
  {
    // The duplicate check and the insertion share one hold of the lock, so two simultaneous builds
    // cannot both take the same label.
    std::lock_guard lock(inner_->windows_mutex);
    for (auto& w : inner_->windows)
      if (w->label == config.label) return std::unexpected("a window with label `" + config.label + "` already exists");
    auto monitor = primary_monitor();
    auto width = static_cast<std::int32_t>(config.size.width * monitor.scale + 0.5);
    auto height = static_cast<std::int32_t>(config.size.height * monitor.scale + 0.5);
    // Centres within the work area by default: an 800 by 600 window in a work area of 1920 by 1040
    // at scale 1 lands at 560, 220.
    PhysicalPosition pos = config.position.value_or(
        PhysicalPosition{monitor.work.left + (monitor.work.width() - width) / 2,
                         monitor.work.top + (monitor.work.height() - height) / 2});
    platform::WindowInfo info;
    info.pid = platform::current_process_id();
    info.thread_id = info.pid;
    info.title = config.title;
    info.label = config.label;
    info.rect = {pos.x, pos.y, pos.x + width, pos.y + height};
    info.visible = config.visible;
    info.always_on_top = config.always_on_top;
    info.focusable = config.focusable;
    info.skip_taskbar = config.skip_taskbar;
    info.style = config.decorations ? platform::kWsOverlappedWindow
                                    : platform::kWsPopup | platform::kWsSysMenu | platform::kWsMinimizeBox |
                                          platform::kWsMaximizeBox | (config.resizable ? platform::kWsThickFrame : 0);
    window->hwnd = platform::create_window(info);
    inner_->windows.push_back(window);
  }
  // A page may have connected under this label before the window existed: it is the window's page now.
  bool has_page = false;
  {
    // build_window lists the window and then looks for pages; attach_page adds the page and then
    // looks for windows. Whatever the timing, at least one of them sees the other and posts
    // PageLoad. Swapping either order would lose that guarantee.
    std::lock_guard lock(inner_->pages_mutex);
    for (auto& page : inner_->pages)
      if (page->label() == config.label) has_page = true;
  }
  if (has_page) {
    auto app = inner_;
    inner_->post([app, window] { app->dispatch_window_event(window, WindowEvent{WindowEventKind::PageLoad}); });
  }
  detail::window_built(*inner_, window->label, window->hwnd, config);
  // Must follow the insertion into the list: watch_foreground looks the window up by its handle to
  // post the Focused event.
  if (config.visible && config.focused && config.focusable) platform::set_foreground_window(window->hwnd);
  return std::make_shared<Window>(window);
}

std::expected<void, std::string> AppHandle::emit(const std::string& event, const Json& payload) const {
  if (!valid_event_name(event)) return std::unexpected("invalid event name: " + event);
  inner_->deliver(std::nullopt, event, payload);
  return {};
}

// For payloads that are already serialised; the text is passed on unparsed. Flush requests are
// refused because deliver has to record their payload to match the answers.
std::expected<void, std::string> AppHandle::emit_json_text(const std::string& event, std::string payload_json) const {
  if (!valid_event_name(event)) return std::unexpected("invalid event name: " + event);
  if (event == kFlushQuit || event == kFlushClose) return std::unexpected("a flush request needs its payload: " + event);
  inner_->deliver_text(std::nullopt, event, std::make_shared<const std::string>(std::move(payload_json)));
  return {};
}

// Only an invalid event name is an error. A label that no window or page carries still gives
// success, with nothing delivered.
std::expected<void, std::string> AppHandle::emit_to(const std::string& label, const std::string& event,
                                                    const Json& payload) const {
  if (!valid_event_name(event)) return std::unexpected("invalid event name: " + event);
  inner_->deliver(label, event, payload);
  return {};
}

// One value per type: a second one of the same type is discarded and the result is false.
bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(inner_->state_mutex);
  return inner_->states.emplace(type, std::move(value)).second;
}

// A missing required state is treated as a programming error and aborts the process; an optional
// one gives null.
std::shared_ptr<void> AppHandle::state_erased(std::type_index type, bool required) const {
  std::lock_guard lock(inner_->state_mutex);
  auto it = inner_->states.find(type);
  if (it != inner_->states.end()) return it->second;
  if (required) {
    report_fatal_error(FatalError{__FILE__, __LINE__, 1,
                                  std::string("state() called before manage() for type ") + type.name()});
    std::abort();
  }
  return nullptr;
}

// True means the request was posted. The run handler can still prevent the exit.
bool AppHandle::exit(int code) const {
  {
    std::lock_guard lock(inner_->loop_mutex);
    if (inner_->loop_ended) return false;
  }
  inner_->request_exit(code);
  return true;
}

void AppHandle::spawn(std::function<void()> task) const { inner_->tasks.submit(std::move(task)); }
void AppHandle::spawn_blocking(std::function<void()> task) const { inner_->blocking.submit(std::move(task)); }

TrayService& AppHandle::tray() const { return inner_->tray; }
NotificationService& AppHandle::notifications() const { return inner_->notifications; }
DialogService& AppHandle::dialogs() const { return inner_->dialogs; }
GlobalShortcutService& AppHandle::shortcuts() const { return inner_->shortcuts; }

// With a count of 2 the next two builds under this label fail with the given error and the third
// goes ahead. A new call replaces the remaining count, and zero or less cancels it.
void AppHandle::fail_next_window_builds(const std::string& label, int count, std::string error) const {
  std::lock_guard lock(inner_->windows_mutex);
  if (count <= 0) {
    inner_->failing_builds.erase(label);
    return;
  }
  inner_->failing_builds[label] = {count, std::move(error)};
}

void AppHandle::invoke(InvokeRequest request, InvokeResponderPtr responder) const {
  inner_->invoke(std::move(request), std::move(responder));
}

// ---------------------------------------------------------------- Builder / App

Builder::Builder() : inner_(std::make_shared<AppInner>()) {}

// Setting this handler is also what makes build claim the single instance; without it several
// copies can run side by side.
Builder& Builder::single_instance(SecondInstanceHandler handler) {
  inner_->second_instance = std::move(handler);
  registered_.push_back("single-instance");
  return *this;
}

Builder& Builder::global_shortcut(GlobalShortcutHandler handler) {
  inner_->shortcuts.set_handler(std::move(handler));
  registered_.push_back("global-shortcut");
  return *this;
}

// Just notes the name; the service itself is part of AppInner either way.
Builder& Builder::dialogs() {
  registered_.push_back("dialog");
  return *this;
}

Builder& Builder::notifications() {
  registered_.push_back("notification");
  return *this;
}

// A second handler for the same scheme replaces the first. scheme_request reads the map without a
// lock, so register before build starts the bridge.
Builder& Builder::register_async_uri_scheme(const std::string& scheme, SchemeHandler handler) {
  inner_->schemes[scheme] = std::move(handler);
  registered_.push_back("scheme:" + scheme);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  inner_->invoke_handler = std::move(handler);
  return *this;
}

// build copies the test into the bridge's configuration, so it has to be set before then.
Builder& Builder::secret_commands(SecretCommandTest test) {
  inner_->secret_commands = std::move(test);
  return *this;
}

// App::run calls the hook on the UI thread before the Ready event and before the loop starts; an
// error from it ends the run with code 101.
Builder& Builder::setup(SetupHook hook) {
  inner_->setup_hook = std::move(hook);
  return *this;
}

namespace {

// The desktop hands presses and releases of registered combinations to the service.
void watch_hotkeys(const std::shared_ptr<AppInner>& app) {
  // Held weakly, here and in the two listeners below, so that the platform's callbacks do not keep
  // the application alive.
  std::weak_ptr<AppInner> weak = app;
  platform::set_hotkey_dispatcher([weak](std::uint16_t vk, bool up, bool ctrl, bool alt, bool shift, bool win) {
    auto a = weak.lock();
    auto code = shortcut_code_for_vk(vk);
    // False tells the desktop that the key was not taken, as for a key without a shortcut code.
    if (!a || !code) return false;
    return a->shortcuts.trigger(Shortcut{ctrl, alt, shift, win, *code},
                                up ? ShortcutState::Released : ShortcutState::Pressed);
  });
}

void watch_geometry(const std::shared_ptr<AppInner>& app) {
  std::weak_ptr<AppInner> weak = app;
  platform::add_geometry_listener([weak](platform::Hwnd hwnd, const platform::Rect& before, const platform::Rect& after) {
    auto a = weak.lock();
    if (!a) return;
    auto w = a->window_by_hwnd(hwnd);
    if (!w) return;
    // One change can post both events: dragging the left edge moves the corner and changes the
    // width. They are posted so that handlers run from the loop and not inside the desktop's
    // notification.
    if (after.left != before.left || after.top != before.top) {
      WindowEvent e{WindowEventKind::Moved};
      e.position = {after.left, after.top};
      a->post([a, w, e] { a->dispatch_window_event(w, e); });
    }
    if (after.width() != before.width() || after.height() != before.height()) {
      WindowEvent e{WindowEventKind::Resized};
      e.size = {static_cast<std::uint32_t>(after.width()), static_cast<std::uint32_t>(after.height())};
      a->post([a, w, e] { a->dispatch_window_event(w, e); });
    }
  });
}

void watch_foreground(const std::shared_ptr<AppInner>& app) {
  std::weak_ptr<AppInner> weak = app;
  platform::add_foreground_listener([weak](platform::Hwnd previous, platform::Hwnd current) {
    auto a = weak.lock();
    if (!a) return;
    // The loss is posted before the gain, so when focus moves between two of the application's
    // windows, handlers see the old one lose it first.
    for (auto [hwnd, focused] : {std::pair{previous, false}, std::pair{current, true}}) {
      if (auto w = a->window_by_hwnd(hwnd)) {
        WindowEvent e{WindowEventKind::Focused};
        e.focused = focused;
        a->post([a, w, e] { a->dispatch_window_event(w, e); });
      }
    }
  });
}

}  // namespace

// The instance is claimed before anything else, so a second start ends without attaching to the
// desktop or opening a bridge.
std::expected<App, std::string> Builder::build(AppConfig config) {
  inner_->config = std::move(config);
  if (inner_->second_instance) {
    const auto claim = detail::acquire_single_instance(*inner_);
    // Another instance runs: this start ends, saying so when its arguments were not taken.
    if (claim == detail::InstanceStart::NotAnswered)
      platform::message_box(inner_->config.product_name,
                            inner_->config.product_name + " 已在运行，但没有接收这次启动的请求。请从托盘图标打开它；"
                                                          "若它没有响应，请结束它后重新启动。",
                            platform::MessageBoxIcon::Warning);
    if (claim != detail::InstanceStart::First) {
      // std::_Exit runs no destructors and does not promise to flush streams, so buffered output
      // is written out by hand. The status is 0 when the running instance took the arguments,
      // otherwise 1.
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(claim == detail::InstanceStart::HandedOver ? 0 : 1);
    }
  }
  // App::run compares against this and refuses to start on another thread.
  inner_->built_on = std::this_thread::get_id();
  detail::attach_desktop(inner_);
  watch_hotkeys(inner_);
  watch_foreground(inner_);
  watch_geometry(inner_);
  if (inner_->config.start_bridge) {
    BridgeConfig bridge{bridge_port_from_env(), bridge_token_from_env(), ui_assets(),
                        inner_->config.content_security_policy};
    if (std::getenv("VEXLO_SIM_CONTROL") && std::string(std::getenv("VEXLO_SIM_CONTROL")) == "1")
      bridge.sim_ops = detail::sim_control_ops();
    bridge.secret_command = inner_->secret_commands;
    auto server = start_bridge(*inner_, std::move(bridge));
    if (!server) {
      // Given up on failure, so that the next start does not take this one for a running instance.
      detail::release_single_instance(*inner_);
      return std::unexpected(server.error());
    }
    inner_->bridge = std::move(*server);
    std::printf("Vexlo UI: http://127.0.0.1:%u/?token=%s\n", static_cast<unsigned>(inner_->bridge->port()),
                inner_->bridge->token().c_str());
    // Output to a pipe is usually buffered in blocks; without the flush a program waiting for this
    // line might not see it.
    std::fflush(stdout);
  }
  return App(inner_);
}

// Blocks until the loop ends and returns the exit code. A wrong thread or a failed setup gives 101
// before the loop is entered.
int App::run(RunEventHandler handler) {
  auto& app = *inner_;
  // A loop on another thread would never see what is posted to the UI thread's windows (on Windows the
  // queue of the thread that made them): every task would wait for good, without a word.
  if (std::this_thread::get_id() != app.built_on) {
    report_fatal_error(FatalError{__FILE__, __LINE__, 1,
                                  "App::run called on a thread other than the one that built the application: "
                                  "its event loop must run on the thread that built it"});
    return 101;
  }
  app.run_handler = std::move(handler);
  app.ui_thread = std::this_thread::get_id();
  set_current_thread_name("main");
  {
    std::lock_guard lock(app.loop_mutex);
    app.loop_running = true;
  }
  if (app.setup_hook) {
    std::expected<void, std::string> result;
    // Two kinds of failure are told apart: ok is false when the hook did not run to its end, while
    // result carries an error the hook returned, which is reported here.
    bool ok = run_guarded([&] { result = app.setup_hook(handle()); });
    if (!ok) return 101;
    if (!result) {
      report_fatal_error(FatalError{__FILE__, __LINE__, 1, "Failed to setup app: error encountered during setup hook: " +
                                                               result.error()});
      return 101;
    }
  }
  if (app.run_handler) app.run_handler(handle(), RunEvent{RunEventKind::Ready, std::nullopt, {}});
  detail::run_loop(app);
  int code = app.exit_code.value_or(0);
  if (app.bridge) app.bridge->stop();
  // Must come before the restart below, or the new process would find the instance still claimed
  // and end in build.
  detail::release_single_instance(app);
  if (code == kRestartExitCode) {
    auto args = platform::command_line_args();
    // The first argument is the program itself, which start_process receives separately as its
    // path.
    if (!args.empty()) args.erase(args.begin());
    (void)platform::start_process(platform::current_exe_path(), args);
  }
  return code;
}

}  // namespace vexlo::fw
