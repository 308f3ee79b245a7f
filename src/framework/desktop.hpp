#pragma once
// The desktop the framework runs on: the simulated one (posix/) or Windows (win32/). Only src/framework
// includes this.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "framework/types.hpp"
#include "platform/windows.hpp"

namespace vexlo::fw::detail {

struct AppInner;

// At build, on the thread that will run the loop: connects the services to the desktop.
void attach_desktop(const std::shared_ptr<AppInner>& app);
// After a task was queued: wakes the UI thread's loop (also when the loop has just ended).
void wake_loop(AppInner& app);
// The UI thread's event loop: runs queued tasks until the loop has ended.
void run_loop(AppInner& app);
// Whether windows must be built on the UI thread (a window belongs to the thread that made it).
bool windows_need_ui_thread();
// Destroys one of our windows, on the thread that owns it.
void destroy_desktop_window(AppInner& app, platform::Hwnd hwnd);
// After one of our windows was built (on the UI thread where windows_need_ui_thread), and before it is
// destroyed: the desktop fills it with its page or lets the page go.
void window_built(AppInner& app, const std::string& label, platform::Hwnd hwnd, const WindowConfig& config);
void window_closing(AppInner& app, const std::string& label);
// Whether showing an undecorated window, or changing its always-on-top state, brings its caption bits back
// (the simulated desktop's web view host does; the Windows host owns the frame and never does).
bool shown_windows_regain_caption();

// The control ops of the simulated desktop (another program copying, keys, windows …) that the bridge
// serves to tests; none on a real desktop.
using SimControlOps = std::function<std::expected<Json, std::string>(const std::string& op, const Json& body)>;
SimControlOps sim_control_ops();

// Single-instance guard. First: this process is the instance. HandedOver: another instance runs and
// acknowledged this start's arguments. NotAnswered: another instance runs but did not take them within
// the hand-over window (busy, hung, or not this user's), so nothing this start asked for will happen.
enum class InstanceStart { First, HandedOver, NotAnswered };
InstanceStart acquire_single_instance(AppInner& app);
void release_single_instance(AppInner& app);

}  // namespace vexlo::fw::detail
