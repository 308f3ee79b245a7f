#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/host.hpp"
#include "framework/ipc.hpp"
#include "framework/services.hpp"
#include "framework/types.hpp"

namespace vexlo::fw {

namespace detail {
struct AppInner;
struct WindowInner;
}  // namespace detail

class AppHandle;

// A top-level window addressed by its label. Operations after the window was destroyed fail.
class Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowInner> inner) : inner_(std::move(inner)) {}
  const std::string& label() const;
  std::uintptr_t native_handle() const;  // the window's handle on the desktop

  std::expected<void, std::string> show() const;
  std::expected<void, std::string> hide() const;
  std::expected<void, std::string> set_focus() const;
  std::expected<void, std::string> close() const;  // asks: CloseRequested may keep it open
  std::expected<void, std::string> destroy() const;
  std::expected<void, std::string> set_position(PhysicalPosition position) const;
  std::expected<void, std::string> set_size(LogicalSize size) const;
  std::expected<void, std::string> set_always_on_top(bool on) const;
  std::expected<void, std::string> set_focusable(bool on) const;
  std::expected<void, std::string> unminimize() const;
  std::expected<PhysicalPosition, std::string> outer_position() const;
  std::expected<PhysicalSize, std::string> outer_size() const;
  std::expected<double, std::string> scale_factor() const;
  std::expected<bool, std::string> is_visible() const;
  std::expected<bool, std::string> is_focused() const;
  std::expected<bool, std::string> is_minimized() const;
  std::expected<bool, std::string> is_always_on_top() const;
  bool alive() const;
  // How the window was built.
  const WindowConfig& config() const;

  // Per-window events, delivered on the UI thread.
  void on_window_event(std::function<void(const WindowEvent&)> handler) const;
  std::expected<void, std::string> emit(const std::string& event, const Json& payload) const;

 private:
  std::shared_ptr<detail::WindowInner> inner_;
};
using WindowPtr = std::shared_ptr<Window>;

using InvokeHandler = std::function<bool(const AppHandle&, InvokeRequest, InvokeResponderPtr)>;
// Whether an IPC command carries secrets (in its arguments or its answer).
using SecretCommandTest = std::function<bool(std::string_view command)>;
using SchemeHandler = std::function<void(const AppHandle&, SchemeRequest, SchemeResponderPtr)>;
using SetupHook = std::function<std::expected<void, std::string>(const AppHandle&)>;
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;
using SecondInstanceHandler =
    std::function<void(const AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;

// A cheap, copyable reference to the running application, usable from every thread.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppInner> inner) : inner_(std::move(inner)) {}

  // Queues work for the UI thread's event loop.
  void run_on_ui(std::function<void()> fn) const;
  bool on_ui_thread() const;
  // Runs on the UI thread and waits; runs at once when already on it (never waits on itself).
  void run_on_ui_and_wait(const std::function<void()>& fn) const;

  WindowPtr get_window(const std::string& label) const;
  std::vector<WindowPtr> windows() const;
  std::expected<WindowPtr, std::string> build_window(const WindowConfig& config) const;

  // Events to every page, or to the pages of one window label. A name outside [A-Za-z0-9-/:_] is refused.
  std::expected<void, std::string> emit(const std::string& event, const Json& payload) const;
  std::expected<void, std::string> emit_to(const std::string& label, const std::string& event,
                                           const Json& payload) const;
  // The same with the payload's compact JSON text made already (a payload of megabytes is then not
  // built and written again). Not for the notes-flush requests, whose answers are awaited.
  std::expected<void, std::string> emit_json_text(const std::string& event, std::string payload_json) const;

  // Managed state, one value per type; a second value of the same type is refused (false).
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  // The managed value; aborts when it was never managed (a programming error).
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T), true));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T), false));
  }

  // Asks the event loop to end with `code` (ExitRequested, then Exit). False when the loop is gone.
  bool exit(int code) const;
  bool restart() const { return exit(kRestartExitCode); }

  // Async task runtime: `spawn` for short work, `spawn_blocking` for work that waits.
  void spawn(std::function<void()> task) const;
  void spawn_blocking(std::function<void()> task) const;

  TrayService& tray() const;
  NotificationService& notifications() const;
  DialogService& dialogs() const;
  GlobalShortcutService& shortcuts() const;

  // Test seam: the next `count` builds of a window with this label fail with `error`.
  void fail_next_window_builds(const std::string& label, int count, std::string error) const;

  // The dispatcher as registered (for tests and in-process callers such as the notes-flush stand-in).
  void invoke(InvokeRequest request, InvokeResponderPtr responder) const;

  explicit operator bool() const { return static_cast<bool>(inner_); }
  const std::shared_ptr<detail::AppInner>& inner() const { return inner_; }

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_erased(std::type_index type, bool required) const;
  std::shared_ptr<detail::AppInner> inner_;
};

struct AppConfig {
  std::string product_name = "Vexlo";
  std::string identifier;
  std::string version;
  std::string content_security_policy;
  bool start_bridge = true;  // serve the UI over loopback (off in tests that drive windows directly)
  // Where web views keep their profile on Windows; empty: "<LOCALAPPDATA>\Vexlo\WebView2".
  std::filesystem::path web_view_profile;
};

class App {
 public:
  explicit App(std::shared_ptr<detail::AppInner> inner) : inner_(std::move(inner)) {}
  AppHandle handle() const { return AppHandle(inner_); }
  // Runs the setup hook on the UI thread, then the event loop. Returns the exit code when the loop
  // ended (the caller ends the process with it).
  int run(RunEventHandler handler);

 private:
  std::shared_ptr<detail::AppInner> inner_;
};

// Services are registered in call order; build() fails with a text when the application cannot start.
class Builder {
 public:
  Builder();
  Builder& single_instance(SecondInstanceHandler handler);
  Builder& global_shortcut(GlobalShortcutHandler handler);
  Builder& dialogs();
  Builder& notifications();
  Builder& register_async_uri_scheme(const std::string& scheme, SchemeHandler handler);
  Builder& invoke_handler(InvokeHandler handler);
  // The commands whose requests the bridge clears from its workers' stacks once answered.
  Builder& secret_commands(SecretCommandTest test);
  Builder& setup(SetupHook hook);
  // Ends the process (exit code 0) when another instance already runs and took our arguments.
  std::expected<App, std::string> build(AppConfig config);

 private:
  std::shared_ptr<detail::AppInner> inner_;
  std::vector<std::string> registered_;
};

// Starts a detached named thread; an exception ends only that thread and is reported to the fatal-error
// hook. False when the thread could not be started.
bool spawn_named_thread(const std::string& name, std::function<void()> body);

// A fatal error that a thread raises deliberately (an impossible state), with where it happened.
struct FatalError {
  std::string file;
  int line = 0;
  int column = 0;
  std::string message;
};
using FatalErrorHook = std::function<void(const FatalError&)>;
// Installs `hook` and gives the one it replaced (the default prints to stderr).
FatalErrorHook set_fatal_error_hook(FatalErrorHook hook);
void report_fatal_error(const FatalError& error);

}  // namespace vexlo::fw
