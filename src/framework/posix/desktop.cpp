// The framework on the simulated desktop: the UI thread waits on a condition variable, and sim control
// reaches the services' records.
#include "framework/app_inner.hpp"
#include "framework/desktop.hpp"
#include "platform/sim/machine.hpp"

namespace vexlo::fw::detail {
namespace {

// Sim control reaches the framework's own services through these ops and state keys.
void register_sim_services(const std::shared_ptr<AppInner>& app) {
  // The callbacks registered below hold only a weak pointer, so the registry does not keep the app
  // alive. Each one locks it anew: once the app is gone, state keys answer with empty values and
  // ops with an error.
  std::weak_ptr<AppInner> weak = app;
  sim::register_state_key("tray", [weak] {
    auto a = weak.lock();
    return a ? a->tray.state() : Json{{"visible", false}, {"tooltip", ""}, {"items", Json::array()}};
  });
  sim::register_state_key("notifications", [weak] {
    auto a = weak.lock();
    return a ? a->notifications.state() : Json::array();
  });
  sim::register_state_key("hotkeys", [weak] {
    auto a = weak.lock();
    return a ? Json(a->shortcuts.registered()) : Json::array();
  });
  sim::register_op("tray", [weak](const Json& body) -> std::expected<Json, std::string> {
    auto a = weak.lock();
    if (!a) return std::unexpected("the program is not running");
    // Starts as an error, so a body with neither usable key falls through to the check at the end.
    // When both are given, "item" wins.
    std::expected<void, std::string> result = std::unexpected("tray op needs \"item\" or \"click\"");
    if (body.contains("item") && body["item"].is_string()) {
      std::string id = body["item"];
      // The lambda writes to this frame's locals by reference, so the call has to have finished
      // before the result is read.
      AppHandle(a).run_on_ui_and_wait([&] { result = a->tray.click_item(id); });
    } else if (body.contains("click") && body["click"].is_string()) {
      std::string b = body["click"];
      // An unknown name maps to Left here for the moment; the check that follows refuses it before
      // the button is used.
      TrayClick button = b == "right"    ? TrayClick::Right
                         : b == "middle" ? TrayClick::Middle
                         : b == "double" ? TrayClick::Double
                                         : TrayClick::Left;
      if (b != "left" && b != "right" && b != "middle" && b != "double")
        return std::unexpected("unknown click: " + b);
      // "state": "down" or "up" sends only that half of the click.
      std::string half = body.contains("state") && body["state"].is_string() ? body["state"].get<std::string>() : "";
      if (!half.empty() && half != "down" && half != "up") return std::unexpected("unknown click state: " + half);
      // Without "state" the whole click is played. With {"click":"right","state":"up"} only the
      // release is sent, which is the half that opens the menu.
      AppHandle(a).run_on_ui_and_wait([&] {
        result = half.empty() ? a->tray.click(button)
                              : a->tray.button_event({button, half == "down" ? TrayButtonState::Down : TrayButtonState::Up});
      });
    }
    if (!result) return std::unexpected(result.error());
    return Json::object();
  });
  // Another program registers a global shortcut ({"shortcut":"Alt+Q"}): ours can no longer take it.
  sim::register_op("hotkey-taken", [weak](const Json& body) -> std::expected<Json, std::string> {
    auto a = weak.lock();
    if (!a) return std::unexpected("the program is not running");
    if (!body.contains("shortcut") || !body["shortcut"].is_string()) return std::unexpected("hotkey-taken needs \"shortcut\"");
    auto parsed = parse_shortcut(body["shortcut"].get<std::string>());
    if (!parsed) return std::unexpected(parsed.error());
    // Reservations are compared as text with a shortcut's normalized form, so the raw input would
    // not match: "Alt+Q" has to be stored as "alt+KeyQ".
    a->shortcuts.reserve_by_other_program(parsed->normalized());
    return Json::object();
  });
  // Queues the answer for a later save dialog, so a script sends it before the program asks. Null
  // queues an empty optional, which differs from queueing nothing only in that it takes a place in
  // the order.
  sim::register_op("dialog", [weak](const Json& body) -> std::expected<Json, std::string> {
    auto a = weak.lock();
    if (!a) return std::unexpected("the program is not running");
    if (!body.contains("answer")) return std::unexpected("dialog op needs \"answer\"");
    if (body["answer"].is_null()) {
      a->dialogs.queue_answer(std::nullopt);
    } else if (body["answer"].is_string()) {
      a->dialogs.queue_answer(body["answer"].get<std::string>());
    } else {
      return std::unexpected("answer must be a path or null");
    }
    return Json::object();
  });
}

}  // namespace

void attach_desktop(const std::shared_ptr<AppInner>& app) { register_sim_services(app); }

// A wake with nothing to do is harmless: run_loop checks its condition again and goes back to
// waiting.
void wake_loop(AppInner& app) { app.loop_cv.notify_one(); }

void run_loop(AppInner& app) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(app.loop_mutex);
      app.loop_cv.wait(lock, [&] { return app.loop_ended || !app.loop_queue.empty(); });
      // The end flag is looked at before the queue, so tasks still queued when the loop ends are
      // not run here.
      if (app.loop_ended) break;
      task = std::move(app.loop_queue.front());
      app.loop_queue.pop_front();
    }
    // Runs after the lock's scope has closed, so a task may itself take loop_mutex, and other
    // threads can queue work while it runs.
    run_guarded(task);
  }
}

bool windows_need_ui_thread() { return false; }

SimControlOps sim_control_ops() { return sim::run_sim_op; }

void destroy_desktop_window(AppInner&, platform::Hwnd hwnd) { platform::destroy_window(hwnd); }

// The simulated desktop shows pages only through the bridge.
void window_built(AppInner&, const std::string&, platform::Hwnd, const WindowConfig&) {}
void window_closing(AppInner&, const std::string&) {}
bool shown_windows_regain_caption() { return true; }

}  // namespace vexlo::fw::detail
