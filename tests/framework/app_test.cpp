/*
 * Drives the application framework through running event loops and checks what its callers, pages
 * and desktop see. Most tests start an app, act from the test thread and drain the loop before
 * reading what the handlers recorded. Flush requests go out to pages as events and come back as
 * notes_flushed commands, with the host answering for windows or pages that cannot. The service
 * tests need no app: they use the services alone or give them a desktop shell written in the test
 * that records, refuses or blocks calls.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "framework/app.hpp"
#include "framework/app_inner.hpp"
#include "framework/panic.hpp"
#include "platform/process.hpp"
#include "platform/windows.hpp"
#include "support/running_app.hpp"

namespace vexlo::fw {
namespace {

using namespace std::chrono_literals;

// Each test's application; the identifier only names its single-instance guard.
class RunningApp : public test::RunningApp {
 public:
  explicit RunningApp(Builder builder = Builder(), RunEventHandler handler = nullptr)
      : test::RunningApp("test.vexlo.framework", std::move(builder), std::move(handler)) {}
};

TEST(FrameworkWindows, EventsFollowOperations) {
  // Declared before the app so that they outlive the event loop that fills them.
  std::vector<WindowEventKind> seen;
  std::vector<bool> focus;
  RunningApp app;
  // The window starts hidden, at a place and size that differ from those set later, so the later
  // reads show real changes.
  auto main = app.handle().build_window({.label = "main", .url = "index.html", .title = "Vexlo", .size = {400, 300},
                                         .position = PhysicalPosition{10, 20}, .visible = false});
  ASSERT_TRUE(main.has_value());
  (*main)->on_window_event([&](const WindowEvent& e) {
    seen.push_back(e.kind);
    // Gaining and losing focus share one event kind, so the flag is kept apart to tell them from
    // each other.
    if (e.kind == WindowEventKind::Focused) focus.push_back(e.focused);
  });
  EXPECT_FALSE(*(*main)->is_visible());
  EXPECT_TRUE((*main)->show().has_value());
  EXPECT_TRUE(*(*main)->is_focused());
  EXPECT_TRUE((*main)->set_position({100, 200}).has_value());
  EXPECT_TRUE((*main)->set_size({500, 400}).has_value());
  EXPECT_EQ((*main)->outer_position()->x, 100);
  EXPECT_EQ((*main)->outer_size()->width, 500u);
  // Another program takes the foreground: our window hears it lost the focus.
  platform::WindowInfo foreign;
  foreign.pid = 999;
  foreign.title = "W1";
  foreign.visible = true;
  auto hwnd = platform::create_window(foreign);
  platform::set_foreground_window(hwnd);
  // The foreground change reaches our window through the loop, so the checks wait for a drain.
  app.drain();
  EXPECT_FALSE(*(*main)->is_focused());
  // The first Focused comes from show, the last from the foreign window taking over.
  EXPECT_EQ(seen, (std::vector<WindowEventKind>{WindowEventKind::Focused, WindowEventKind::Moved,
                                                WindowEventKind::Resized, WindowEventKind::Focused}));
  EXPECT_EQ(focus, (std::vector<bool>{true, false}));
  EXPECT_FALSE(app.handle().build_window({.label = "main"}).has_value()) << "labels are unique";
  platform::destroy_window(hwnd);
}

TEST(FrameworkWindows, CloseRequestCanBePreventedAndDestroyEndsTheWindow) {
  // The handler reads this by reference, so one handler first refuses the close and later lets it
  // through.
  bool prevent = true;
  int destroyed = 0;
  RunningApp app;
  auto notes = *app.handle().build_window({.label = "notes", .visible = true});
  // A second window stays open, because losing the last one would make the app ask to exit.
  auto keep = *app.handle().build_window({.label = "keep", .visible = false});
  notes->on_window_event([&](const WindowEvent& e) {
    if (e.kind == WindowEventKind::CloseRequested && prevent) e.prevent_close();
    if (e.kind == WindowEventKind::Destroyed) ++destroyed;
  });
  // close only files a request: it succeeds here even though the handler then prevents the
  // closing.
  ASSERT_TRUE(notes->close().has_value());
  app.drain();
  EXPECT_TRUE(notes->alive());
  prevent = false;
  ASSERT_TRUE(notes->close().has_value());
  app.drain();
  // A second drain also covers work that was queued while the first one ran.
  app.drain();
  EXPECT_FALSE(notes->alive());
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(app.handle().get_window("notes"), nullptr);
  EXPECT_FALSE(notes->show().has_value()) << "a destroyed window refuses operations";
  // The native handle can still be looked up after the window is gone, but its record says it is
  // not alive.
  auto info = platform::window_info(notes->native_handle());
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->alive);
}

TEST(FrameworkEvents, EmitReachesAllPagesAndEmitToOnlyItsLabel) {
  RunningApp app;
  auto& host = *app.handle().inner();
  // No window is built for these labels; an attached page receives events by its label alone.
  auto main_page = host.attach_page("main");
  auto notes_page = host.attach_page("notes");
  ASSERT_TRUE(app.handle().emit("settings-changed", nullptr).has_value());
  ASSERT_TRUE(app.handle().emit_to("main", "pin-mode-changed", true).has_value());
  // A name with a blank and an exclamation mark is refused. The last pop on the notes page below
  // also shows that nothing was queued for it.
  EXPECT_FALSE(app.handle().emit("bad name!", nullptr).has_value());
  auto a = main_page->pop(100ms);
  auto b = main_page->pop(100ms);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->name, "settings-changed");
  EXPECT_EQ(a->data(), "null");
  EXPECT_EQ(b->name, "pin-mode-changed");
  EXPECT_EQ(b->data(), "true");
  auto c = notes_page->pop(100ms);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "settings-changed");
  // The main page got two events, this one only the first; the short wait shows that emit_to did
  // not reach it.
  EXPECT_FALSE(notes_page->pop(20ms).has_value());

  // A payload's text made already reaches every page as it is, one text for all of them; a flush
  // request is refused, as its answers would not be awaited.
  ASSERT_TRUE(app.handle().emit_json_text("clipboard-change", R"({"record":null,"removedIds":[3]})").has_value());
  EXPECT_FALSE(app.handle().emit_json_text("flush-notes-before-quit", "1").has_value());
  EXPECT_FALSE(app.handle().emit_json_text("bad name!", "1").has_value());
  auto to_main = main_page->pop(100ms), to_notes = notes_page->pop(100ms);
  ASSERT_TRUE(to_main && to_notes);
  EXPECT_EQ(to_main->name, "clipboard-change");
  EXPECT_EQ(to_main->data(), R"({"record":null,"removedIds":[3]})");
  EXPECT_EQ(to_main->text, to_notes->text);
  EXPECT_FALSE(main_page->pop(20ms).has_value());
  EXPECT_FALSE(notes_page->pop(20ms).has_value());
  host.detach_page(main_page);
  host.detach_page(notes_page);
}

TEST(FrameworkEvents, WindowWithoutPageAnswersFlushAtOnce) {
  Builder builder;
  std::promise<std::pair<std::string, Json>> answered;
  builder.invoke_handler([&](const AppHandle&, InvokeRequest request, InvokeResponderPtr responder) {
    // Returning false tells the host that this handler does not know the command.
    if (request.command != "notes_flushed") return false;
    // A promise takes one value only, so a second flush answer would throw here.
    answered.set_value({request.window_label, *request.payload});
    responder->resolve(nullptr);
    return true;
  });
  RunningApp app(std::move(builder));
  ASSERT_TRUE(app.handle().build_window({.label = "main", .visible = false}).has_value());
  // The payload 7 is the request's id. No page is attached to hold unsaved notes, so the host
  // sends notes_flushed itself, with that id and success.
  ASSERT_TRUE(app.handle().emit_to("main", "flush-notes-before-quit", 7).has_value());
  auto f = answered.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  auto [label, payload] = f.get();
  EXPECT_EQ(label, "main");
  EXPECT_EQ(payload, (Json{{"requestId", 7}, {"success", true}}));
}

// The arguments of every command the application is asked to run (the flush answers given for windows).
class FlushAnswers {
 public:
  Builder builder() {
    Builder builder;
    // The handler keeps a pointer to this object, so it has to outlive the app made from the
    // builder. The tests declare it before the app for that reason.
    builder.invoke_handler([this](const AppHandle&, InvokeRequest request, InvokeResponderPtr responder) {
      std::lock_guard lock(mutex_);
      answers_.push_back(*request.payload);
      responder->resolve(nullptr);
      // Each command is claimed, whatever its name, and its payload must be present because it is
      // dereferenced above.
      return true;
    });
    return builder;
  }
  std::vector<Json> taken() {
    // The handler may add an answer while the test reads, so a copy is taken under the lock.
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::vector<Json> answers_;
};

TEST(FrameworkEvents, PageThatLeavesWithoutAnsweringCountsAsSaved) {
  FlushAnswers flush_answers;
  RunningApp app(flush_answers.builder());
  ASSERT_TRUE(app.handle().build_window({.label = "notes", .visible = false}).has_value());
  auto& host = *app.handle().inner();
  auto page = host.attach_page("notes");
  ASSERT_TRUE(app.handle().emit_to("notes", "flush-notes-before-close", 3).has_value());
  app.drain();
  EXPECT_TRUE(flush_answers.taken().empty()) << "the page is asked, not answered for";
  // Request 3 is still open for this page; detaching it settles the request as a success.
  host.detach_page(page);
  app.drain();
  EXPECT_EQ(flush_answers.taken(), std::vector<Json>{(Json{{"requestId", 3}, {"success", true}})});
}

// Two pages of one window (two browser tabs): the window has saved once both did; a failure counts at
// once, and a page that leaves counts as saved.
TEST(FrameworkEvents, WindowOfSeveralPagesAnswersOnceEveryPageDid) {
  FlushAnswers flush_answers;
  RunningApp app(flush_answers.builder());
  ASSERT_TRUE(app.handle().build_window({.label = "notes", .visible = false}).has_value());
  auto& host = *app.handle().inner();
  auto empty = host.attach_page("notes");
  // Both pages carry the label "notes", so the page id is what tells the host which of them has
  // answered.
  empty->set_page_id("a");
  auto editing = host.attach_page("notes");
  editing->set_page_id("b");
  // Plays the page's part: the command names the page in its last field, and the responder's sink
  // is empty because the reply is of no interest. The drain lets the host act on the answer before
  // the next one is sent.
  const auto answer = [&](const std::string& page, int id, bool success) {
    host.invoke(InvokeRequest{"notes_flushed", Json{{"requestId", id}, {"success", success}}, "notes", {}, page},
                std::make_shared<InvokeResponder>(InvokeResponder::Sink()));
    app.drain();
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> answers;  // page, success, in order
    bool leaves;                                        // the editing page then leaves without answering
    std::vector<Json> forwarded;
  };
  // In the first case a's success alone forwards nothing, and b's completes the request. In the
  // second b's failure is forwarded at once, and a's later success brings a second answer. In the
  // third b leaves after a has saved, which completes the request. That case must stay last, since
  // it detaches a page the others need.
  const Case cases[] = {
      {"both save", {{"a", true}, {"b", true}}, false, {Json{{"requestId", 1}, {"success", true}}}},
      {"one fails", {{"b", false}, {"a", true}}, false,
       {Json{{"requestId", 2}, {"success", false}}, Json{{"requestId", 2}, {"success", true}}}},
      {"the one still saving leaves", {{"a", true}}, true, {Json{{"requestId", 3}, {"success", true}}}},
  };
  // Counts up with the cases, so their order has to match the ids 1, 2 and 3 written into the
  // expected answers.
  int id = 0;
  // The answers pile up over the cases; this marks where the current case's share begins.
  std::size_t before = 0;
  for (const auto& c : cases) {
    ++id;
    ASSERT_TRUE(app.handle().emit_to("notes", "flush-notes-before-quit", id).has_value());
    app.drain();
    EXPECT_EQ(flush_answers.taken().size(), before) << c.name << ": both pages are asked";
    for (const auto& [page, success] : c.answers) answer(page, id, success);
    if (c.leaves) {
      host.detach_page(editing);
      app.drain();
    }
    auto taken = flush_answers.taken();
    // Only the tail added by this case is compared, so a surplus answer fails as much as a missing
    // one.
    EXPECT_EQ(std::vector<Json>(taken.begin() + static_cast<std::ptrdiff_t>(before), taken.end()), c.forwarded) << c.name;
    before = taken.size();
  }
  // The editing page was already detached by the last case.
  host.detach_page(empty);
}

TEST(FrameworkEvents, PageThatCameBeforeItsWindowCountsOnceTheWindowExists) {
  FlushAnswers flush_answers;
  std::vector<WindowEventKind> seen;
  RunningApp app(flush_answers.builder());
  auto& host = *app.handle().inner();
  // The page arrives while no window has this label yet.
  auto page = host.attach_page("notes");
  // Built on the UI thread, as the program builds its windows, so the handler is in place before the
  // loop turns again.
  std::expected<WindowPtr, std::string> window = std::unexpected("not built");
  // The call waits for the lambda to finish, so the locals it captures by reference are still
  // there when it runs.
  app.handle().run_on_ui_and_wait([&] {
    window = app.handle().build_window({.label = "notes", .visible = false});
    if (window) (*window)->on_window_event([&](const WindowEvent& e) { seen.push_back(e.kind); });
  });
  ASSERT_TRUE(window.has_value());
  app.drain();
  EXPECT_EQ(seen, std::vector<WindowEventKind>{WindowEventKind::PageLoad}) << "the window learns it shows a page";

  // Had the early page not been counted for the window, the host would answer this request at
  // once, as it does for a window without pages.
  ASSERT_TRUE(app.handle().emit_to("notes", "flush-notes-before-quit", 4).has_value());
  auto asked = page->pop(1s);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->name, "flush-notes-before-quit");
  app.drain();
  EXPECT_TRUE(flush_answers.taken().empty()) << "the page answers for itself";
  // Leaving settles request 4, which shows that the request was being held for this very page.
  host.detach_page(page);
  app.drain();
  EXPECT_EQ(flush_answers.taken(), std::vector<Json>{(Json{{"requestId", 4}, {"success", true}})});
}

TEST(FrameworkIpc, UnknownCommandIsRejectedAndAnswersComeOnce) {
  RunningApp app;
  std::promise<std::pair<bool, Json>> result;
  int answers = 0;
  auto responder = std::make_shared<InvokeResponder>([&](bool ok, const std::string& value) {
    // The counter shows how often the sink ran. A second run would also throw, because the promise
    // can be set only once.
    ++answers;
    result.set_value({ok, Json::parse(value)});
  });
  app.handle().invoke({"no_such_command", Json::object(), "main"}, responder);
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  // A rejection arrives with false and its text as a JSON string, not as an object.
  EXPECT_EQ(f.get(), (std::pair<bool, Json>{false, Json("Command no_such_command not found")}));
  // The responder has already been used for the rejection, so this late answer must not reach the
  // sink.
  responder->resolve(1);
  EXPECT_EQ(answers, 1);
}

TEST(FrameworkSchemes, AsyncResponderAnswersFromAnotherThread) {
  Builder builder;
  builder.register_async_uri_scheme("note-media", [](const AppHandle& app, SchemeRequest request, SchemeResponderPtr r) {
    // The task can run after the scheme handler has returned, so it holds its own copies of the
    // request and the responder pointer.
    app.spawn([request, r] { r->respond({200, {{"Content-Type", "text/plain"}}, "path=" + request.path}); });
  });
  RunningApp app(std::move(builder));
  std::promise<SchemeResponse> got;
  auto responder = std::make_shared<SchemeResponder>([&](SchemeResponse r) { got.set_value(std::move(r)); });
  auto& host = *app.handle().inner();
  // An unregistered scheme is refused with false and the responder stays unanswered, which lets
  // the next call use it again.
  EXPECT_FALSE(host.scheme_request("other", {"GET", "/x", {}, "main"}, responder));
  ASSERT_TRUE(host.scheme_request("note-media", {"GET", "/a.png", {}, "main"}, responder));
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get().body, "path=/a.png");
}

TEST(FrameworkRunEvents, ExitRequestCanBeHeldBackThenPasses) {
  std::vector<std::pair<RunEventKind, std::optional<int>>> events;
  // Shared with the handler on the loop's side, so both it and the event list are guarded by the
  // mutex.
  bool hold = true;
  std::mutex m;
  RunningApp app(Builder(), [&](const AppHandle&, const RunEvent& e) {
    std::lock_guard lock(m);
    events.push_back({e.kind, e.code});
    if (e.kind == RunEventKind::ExitRequested && hold) e.prevent_exit();
  });
  // True means the request was accepted, not that the app will end: the handler holds this one
  // back.
  ASSERT_TRUE(app.handle().exit(3));
  // The first request has to be dealt with before hold is cleared, or it would pass instead of
  // being prevented.
  app.drain();
  {
    std::lock_guard lock(m);
    hold = false;
  }
  // Any code other than the restart code would serve here; it has to come back unchanged from
  // wait_exit.
  ASSERT_TRUE(app.handle().exit(kRestartExitCode - 1));
  EXPECT_EQ(app.wait_exit(), kRestartExitCode - 1);
  // The four are Ready, the held request with code 3, the second request and Exit. The loop has
  // ended by now, so the list is read without the lock.
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].first, RunEventKind::Ready);
  EXPECT_EQ(events[1], (std::pair<RunEventKind, std::optional<int>>{RunEventKind::ExitRequested, 3}));
  EXPECT_EQ(events[3].first, RunEventKind::Exit);
  EXPECT_FALSE(app.handle().exit(0)) << "the loop is gone";
}

TEST(FrameworkRunEvents, LastWindowDestroyedAsksToExitWithoutCode) {
  std::promise<std::optional<int>> requested;
  bool first = true;
  RunningApp app(Builder(), [&](const AppHandle&, const RunEvent& e) {
    // Only the first request is held back. Later ones pass, so the app can still end, and the
    // promise is not set twice.
    if (e.kind == RunEventKind::ExitRequested && first) {
      first = false;
      requested.set_value(e.code);
      e.prevent_exit();
    }
  });
  auto w = *app.handle().build_window({.label = "only", .visible = false});
  ASSERT_TRUE(w->destroy().has_value());
  auto f = requested.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  // An empty code tells a request caused by the last window from one made through exit with a
  // number.
  EXPECT_EQ(f.get(), std::nullopt);
}

TEST(FrameworkThreads, NamedThreadCrashIsReportedAndEndsOnlyThatThread) {
  std::promise<FatalError> reported;
  // The hook holds a reference to the local promise, so the previous one is kept and put back at
  // the end.
  auto previous = set_fatal_error_hook([&](const FatalError& e) { reported.set_value(e); });
  // The exception leaves the thread's function; the hook receives it instead of the process
  // ending.
  ASSERT_TRUE(spawn_named_thread("crashing-worker", [] { throw Panic("boom"); }));
  auto f = reported.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  auto error = f.get();
  EXPECT_EQ(error.message, "boom");
  // The reported place is where the Panic was thrown in this test, not a spot inside the thread
  // wrapper.
  EXPECT_TRUE(error.file.ends_with("app_test.cpp"));
  EXPECT_GT(error.line, 0);
  set_fatal_error_hook(previous);
}

TEST(FrameworkServices, ShortcutsParseRegisterAndTrigger) {
  struct Case {
    std::string text;
    std::string normalized;
  };
  // Modifiers are normalized to lower case and keys to code names: "V" becomes "KeyV" and "1"
  // becomes "Digit1".
  for (auto& c : std::vector<Case>{{"Alt+V", "alt+KeyV"},
                                   {"CommandOrControl+Shift+1", "ctrl+shift+Digit1"},
                                   {"ctrl+alt+space", "ctrl+alt+Space"},
                                   {"Super+F12", "super+F12"}}) {
    auto s = parse_shortcut(c.text);
    ASSERT_TRUE(s.has_value()) << c.text;
    EXPECT_EQ(s->normalized(), c.normalized);
  }
  // In order: nothing at all, no key, an unknown key, a modifier after the key, and an empty part
  // between two plus signs.
  for (auto bad : {"", "Alt+", "Alt+Foo", "V+Alt", "Ctrl++Shift"}) EXPECT_FALSE(parse_shortcut(bad).has_value()) << bad;

  GlobalShortcutService service;
  std::vector<std::string> pressed;
  service.set_handler([&](const Shortcut& s, ShortcutState st) {
    if (st == ShortcutState::Pressed) pressed.push_back(s.normalized());
  });
  ASSERT_TRUE(service.register_shortcut("Alt+V").has_value());
  // Duplicates are found by meaning, not spelling: both texts normalize to "alt+KeyV".
  EXPECT_FALSE(service.register_shortcut("alt+v").has_value()) << "already registered";
  // Stands in for a combination held elsewhere; the attempt below is refused although it is
  // spelled differently.
  service.reserve_by_other_program("ctrl+KeyQ");
  EXPECT_FALSE(service.register_shortcut("Ctrl+Q").has_value());
  EXPECT_TRUE(service.trigger(*parse_shortcut("Alt+V"), ShortcutState::Pressed));
  // A combination that is not registered gives false and does not reach the handler, so the list
  // below holds one press.
  EXPECT_FALSE(service.trigger(*parse_shortcut("Alt+B"), ShortcutState::Pressed));
  EXPECT_EQ(pressed, std::vector<std::string>{"alt+KeyV"});
  EXPECT_EQ(service.registered(), std::vector<std::string>{"alt+KeyV"});
}

TEST(FrameworkServices, TrayMenuClicksReachTheHandler) {
  TrayService tray;
  std::vector<std::string> clicked;
  EXPECT_FALSE(tray.click_item("toggle").has_value()) << "no tray yet";
  ASSERT_TRUE(tray.build({.tooltip = "Vexlo",
                          .items = {{"toggle", "显示 / 隐藏窗口"}, {"", "", true, true}, {"quit", "退出"}},
                          .on_menu = [&](const std::string& id) { clicked.push_back(id); }})
                  .has_value());
  EXPECT_TRUE(tray.click_item("quit").has_value());
  EXPECT_FALSE(tray.click_item("missing").has_value());
  // The click on the missing item failed without calling the handler.
  EXPECT_EQ(clicked, std::vector<std::string>{"quit"});
  // Three entries were given, but the one with an empty id is not listed.
  EXPECT_EQ(tray.state()["items"].size(), 2u);
  tray.fail_next_build("no shell");
  EXPECT_FALSE(tray.build({}).has_value());
}

// A real desktop sees every change of the services, and a combination it refuses is not registered.
TEST(FrameworkServices, DesktopShellShowsTheServicesAndCanRefuseAHotkey) {
  // A save dialog answers with a full path of the system it runs on.
#ifdef _WIN32
  static constexpr const char* kChosen = "C:\\x.md";
#else
  static constexpr const char* kChosen = "/home/user/x.md";
#endif
  // Writes each call down as a text, so one comparison at the end checks both what the desktop was
  // asked and in what order. A local class cannot use the function's automatic variables, so
  // kChosen has to be static.
  struct RecordingShell : DesktopShell {
    std::vector<std::string> calls;
    void show_tray(const TrayConfig& config, bool visible) override {
      calls.push_back("tray " + config.tooltip + (visible ? " shown" : " hidden"));
    }
    void remove_tray() override { calls.push_back("tray removed"); }
    std::expected<void, std::string> notify(const std::string& title, const std::string&) override {
      calls.push_back("notify " + title);
      // The call is recorded before it fails, so the list shows that the desktop was really asked.
      return std::unexpected("no balloon");
    }
    SaveDialogAnswer save_file(const SaveDialogOptions& options) override {
      calls.push_back("save " + options.default_name);
      // The suggested name picks the outcome, so one shell serves both the answered and the
      // failing dialog.
      if (options.default_name == "broken.md") return std::unexpected(std::string("保存对话框失败: 未指定的错误"));
      return std::optional<std::string>(kChosen);
    }
    void message(const std::string& title, const std::string&) override { calls.push_back("message " + title); }
    std::expected<void, std::string> register_hotkey(const Shortcut& s) override {
      calls.push_back("register " + s.normalized());
      // Refuses this key alone, so "Alt+V" goes through and "Ctrl+Q" does not.
      if (s.code == "KeyQ") return std::unexpected("taken");
      return {};
    }
    void unregister_hotkey(const Shortcut& s) override { calls.push_back("unregister " + s.normalized()); }
  };
  auto shell = std::make_shared<RecordingShell>();
  TrayService tray;
  NotificationService notifications;
  DialogService dialogs;
  GlobalShortcutService shortcuts;
  // The four services share one shell, so their calls land in a single list.
  tray.set_shell(shell);
  notifications.set_shell(shell);
  dialogs.set_shell(shell);
  shortcuts.set_shell(shell);

  ASSERT_TRUE(tray.build({.tooltip = "Vexlo"}).has_value());
  // Hiding reaches the desktop as another show_tray call, with visible false.
  tray.set_visible(false);
  tray.remove();
  EXPECT_FALSE(notifications.show("更新完成", "…").has_value()) << "the desktop's failure is the caller's";
  // The notification is kept in the state even though the desktop failed to show it.
  EXPECT_EQ(notifications.state().size(), 1u);
  dialogs.queue_answer(std::nullopt);  // the simulated answer is not used on a real desktop
  auto chosen = dialogs.save_file({.default_name = "a.md"});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::optional<std::string>(kChosen));
  // A dialog that fails is an error with the desktop's text, not a cancel.
  auto failed = dialogs.save_file({.default_name = "broken.md"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "保存对话框失败: 未指定的错误");
  ASSERT_TRUE(shortcuts.register_shortcut("Alt+V").has_value());
  auto refused = shortcuts.register_shortcut("Ctrl+Q");
  ASSERT_FALSE(refused.has_value());
  // The text names the combination as the caller wrote it, not in its normalized form.
  EXPECT_EQ(refused.error(), "快捷键已被占用: Ctrl+Q");
  EXPECT_FALSE(shortcuts.is_registered("Ctrl+Q"));
  shortcuts.unregister_all();
  // One unregister appears, for "alt+KeyV" only: the refused combination was not registered, so
  // unregister_all leaves it out.
  EXPECT_EQ(shell->calls, (std::vector<std::string>{"tray Vexlo shown", "tray Vexlo hidden", "tray removed",
                                                    "notify 更新完成", "save a.md", "save broken.md", "register alt+KeyV",
                                                    "register ctrl+KeyQ", "unregister alt+KeyV"}));
}

// One save dialog at a time: a second asked for while one is open (another window's export, a command
// queued into the dialog's own loop) is refused with a text, and the first goes on to its answer.
TEST(FrameworkServices, ASecondSaveDialogWhileOneIsOpenIsRefused) {
  struct SlowShell : DesktopShell {
    std::mutex mutex;
    std::condition_variable cv;
    bool shown = false, answer = false;
    int dialogs = 0;
    void show_tray(const TrayConfig&, bool) override {}
    void remove_tray() override {}
    std::expected<void, std::string> notify(const std::string&, const std::string&) override { return {}; }
    // Blocks like a modal dialog until the test sets answer. Waiting on the condition variable
    // releases the mutex, so the test can set it meanwhile.
    SaveDialogAnswer save_file(const SaveDialogOptions&) override {
      std::unique_lock lock(mutex);
      ++dialogs;
      shown = true;
      cv.notify_all();
      cv.wait(lock, [&] { return answer; });
      // Cleared so that the next dialog waits for an answer of its own instead of using this one.
      answer = false;
      // An empty optional inside a successful result stands for a cancelled dialog.
      return std::optional<std::string>();
    }
    void message(const std::string&, const std::string&) override {}
    std::expected<void, std::string> register_hotkey(const Shortcut&) override { return {}; }
    void unregister_hotkey(const Shortcut&) override {}
  };
  auto shell = std::make_shared<SlowShell>();
  DialogService dialogs;
  dialogs.set_shell(shell);
  std::thread first([&] { EXPECT_EQ(dialogs.save_file({.default_name = "a.md"}), SaveDialogAnswer(std::nullopt)); });
  {
    std::unique_lock lock(shell->mutex);
    // The second request may only start once the first dialog is surely open; otherwise it might
    // be the one that gets shown.
    shell->cv.wait(lock, [&] { return shell->shown; });
  }
  auto second = dialogs.save_file({.default_name = "b.json"});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kSaveDialogBusy);
  // The refused request leaves no trace: the last one asked is still "a.md", not "b.json".
  EXPECT_EQ(dialogs.last_asked()->default_name, "a.md");
  {
    std::lock_guard lock(shell->mutex);
    shell->answer = true;
    shell->cv.notify_all();
  }
  first.join();
  // The next save_file blocks the test thread, so a helper has to answer it. It waits for a count
  // of 2, not 3, because the refused request did not reach the shell.
  std::thread answer([&] {
    std::unique_lock lock(shell->mutex);
    shell->cv.wait(lock, [&] { return shell->dialogs == 2; });
    shell->answer = true;
    shell->cv.notify_all();
  });
  // A cancelled dialog still counts as true here, since only an error makes the result false.
  EXPECT_TRUE(dialogs.save_file({.default_name = "c.md"})) << "once answered, the next one opens";
  answer.join();
}

// The desktop delivers hotkeys on a thread of its own while the program may be registering another:
// a press that arrives during a registration is handled, not held up until it ends.
TEST(FrameworkServices, AHotkeyPressedWhileTheDesktopRegistersIsHandledAtOnce) {
  struct BusyShell : DesktopShell {
    GlobalShortcutService* service = nullptr;
    bool press_handled = false;
    std::future<bool> press;  // outlives the registration, so a held-up press fails the test, not hangs it
    void show_tray(const TrayConfig&, bool) override {}
    void remove_tray() override {}
    std::expected<void, std::string> notify(const std::string&, const std::string&) override { return {}; }
    SaveDialogAnswer save_file(const SaveDialogOptions&) override { return std::optional<std::string>(); }
    void message(const std::string&, const std::string&) override {}
    std::expected<void, std::string> register_hotkey(const Shortcut& s) override {
      // Only the second registration plays the busy desktop. "Alt+V" is registered plainly before
      // it, so the press finds a combination to trigger.
      if (s.code == "KeyB") {
        // The desktop's thread delivers Alt+V meanwhile; the registration waits for that delivery.
        press = std::async(std::launch::async, [this] {
          return service->trigger(*parse_shortcut("Alt+V"), ShortcutState::Pressed);
        });
        // If the service kept a lock during the registration that trigger also needs, the press
        // could not finish, the wait would time out after 5 seconds and the result would be false.
        // get is called only when the value is ready, so it does not block.
        press_handled = press.wait_for(5s) == std::future_status::ready && press.get();
      }
      return {};
    }
    void unregister_hotkey(const Shortcut&) override {}
  };
  auto shell = std::make_shared<BusyShell>();
  GlobalShortcutService service;
  // The shell needs the service before the first "Alt+B" registration, because it triggers the
  // press through this pointer.
  shell->service = &service;
  service.set_shell(shell);
  ASSERT_TRUE(service.register_shortcut("Alt+V").has_value());
  ASSERT_TRUE(service.register_shortcut("Alt+B").has_value());
  EXPECT_TRUE(shell->press_handled);
}

// A second start of the real program hands its arguments to the instance that runs here.
TEST(FrameworkSingleInstance, SecondProcessHandsOverItsArgumentsAndEnds) {
  const char* exe = std::getenv("VEXLO_TEST_EXE");
  if (!exe || !std::filesystem::exists(exe)) GTEST_SKIP() << "program not built";
  // The process id in the name keeps test runs that overlap from sharing a directory.
  auto dir = std::filesystem::temp_directory_path() / ("vexlo-si-" + std::to_string(platform::current_process_id()));
  std::filesystem::create_directories(dir);
  // Set before the app starts and before the child is launched, which inherits it, so both look in
  // the same directory.
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  std::promise<std::vector<std::string>> received;
  Builder builder;
  builder.single_instance([&](const AppHandle&, const std::vector<std::string>& args, const std::string&) {
    received.set_value(args);
  });
  {
    // The guard is named by the identifier, so this must be the one the started program uses, not
    // the test name the other tests take. The block ends the app before its directory is removed.
    test::AppLoop app(std::move(builder), test::test_app_config("com.morlind.app"));
    ASSERT_TRUE(app.handle());
    auto pid = platform::start_process(exe, {"--hidden", "extra"});
    ASSERT_TRUE(pid.has_value());
    int status = 0;
    // Waits until the child has ended, which also collects its exit status. A second start has to
    // end by itself with code 0 after handing over.
    ASSERT_EQ(::waitpid(static_cast<pid_t>(*pid), &status, 0), static_cast<pid_t>(*pid));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto f = received.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    auto args = f.get();
    // The list begins with the program itself, so the two arguments given above follow at 1 and 2.
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[1], "--hidden");
    EXPECT_EQ(args[2], "extra");
    app.stop();
  }
  // Later tests in this process should not see the directory, which is removed next.
  unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vexlo::fw
