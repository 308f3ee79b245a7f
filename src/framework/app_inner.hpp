#pragma once
// Internal state of the framework application; only src/framework includes this.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <typeindex>
#include <vector>

#include "framework/app.hpp"
#include "framework/bridge/server.hpp"
#include "framework/threads.hpp"
#include "platform/windows.hpp"

namespace vexlo::fw::detail {

struct WindowInner {
  std::weak_ptr<AppInner> app;
  std::string label;
  WindowConfig config;
  platform::Hwnd hwnd = 0;
  std::mutex mutex;  // guards handlers
  std::vector<std::function<void(const WindowEvent&)>> handlers;
  std::atomic<bool> destroyed{false};
};

struct AppInner : Host, std::enable_shared_from_this<AppInner> {
  AppConfig config;

  // Registrations, in the order the builder received them.
  std::optional<SecondInstanceHandler> second_instance;
  std::map<std::string, SchemeHandler> schemes;
  InvokeHandler invoke_handler;
  SecretCommandTest secret_commands;
  SetupHook setup_hook;
  RunEventHandler run_handler;

  TrayService tray;
  NotificationService notifications;
  DialogService dialogs;
  GlobalShortcutService shortcuts;
  TaskPool tasks{"async-worker", 8};
  TaskPool blocking{"blocking-worker", 64};

  // The UI thread's queue.
  std::mutex loop_mutex;
  std::condition_variable loop_cv;
  std::deque<std::function<void()>> loop_queue;
  bool loop_running = false;
  bool loop_ended = false;
  std::optional<int> exit_code;
  std::thread::id ui_thread;
  // The thread that built the application: its desktop side (on Windows the host window and every
  // window after it, whose messages only that thread's queue receives) belongs to it.
  std::thread::id built_on;

  std::mutex windows_mutex;
  std::vector<std::shared_ptr<WindowInner>> windows;  // creation order
  std::map<std::string, std::pair<int, std::string>> failing_builds;  // label → (builds left, error)

  std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> states;

  std::mutex pages_mutex;
  std::vector<std::shared_ptr<PageChannel>> pages;
  // Flush requests (event, payload) each page was sent; a page that leaves before answering leaves
  // its window without a page, which answers success.
  std::map<const PageChannel*, std::vector<std::pair<std::string, Json>>> page_flushes;

  std::unique_ptr<BridgeServer> bridge;
  int instance_lock_fd = -1;
  int instance_socket_fd = -1;
  // What the desktop keeps for this application (the Windows host's message window, its guard).
  std::shared_ptr<void> desktop;
  std::shared_ptr<void> instance_guard;

  // Host
  void invoke(InvokeRequest request, InvokeResponderPtr responder) override;
  bool scheme_request(const std::string& scheme, SchemeRequest request, SchemeResponderPtr responder) override;
  std::shared_ptr<PageChannel> attach_page(const std::string& label) override;
  void detach_page(const std::shared_ptr<PageChannel>& channel) override;
  bool carries_secrets(std::string_view command) const override { return secret_commands && secret_commands(command); }

  AppHandle handle() { return AppHandle(shared_from_this()); }
  void post(std::function<void()> fn);
  void request_exit(std::optional<int> code);
  // The exit itself, on the UI thread: the run handler's Exit event, then the loop ends. Once only:
  // false when the loop had ended already.
  bool finish_exit(std::optional<int> code);
  // Tells the run handler that the user's session may end (SessionQuery) or ends (SessionEnd), from the
  // UI thread's queue.
  void session_event(RunEventKind kind);
  void dispatch_window_event(const std::shared_ptr<WindowInner>& window, const WindowEvent& event);
  void deliver(const std::optional<std::string>& label, const std::string& event, const Json& payload);
  // An event that asks for no answer, with its payload's JSON text made already, to the pages.
  void deliver_text(const std::optional<std::string>& label, const std::string& event,
                    std::shared_ptr<const std::string> data);
  void window_destroyed(const std::shared_ptr<WindowInner>& window);
  void answer_flush_for_pageless(const std::string& label, const std::string& event, const Json& payload);
  // Whether a page's flush answer goes on to the command: a window shown by several pages has saved
  // once every one of them answered (or left); a failure goes on at once.
  bool flush_answer_completes_window(const InvokeRequest& request);
  std::shared_ptr<WindowInner> window_by_hwnd(platform::Hwnd hwnd);
};

}  // namespace vexlo::fw::detail
