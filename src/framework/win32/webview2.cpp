// The COM glue between WebView2 and the platform-neutral web view code: every request, message and
// answer is handed to framework/webview/ as plain records; this file only moves them across COM.
#include "framework/win32/webview2.hpp"

#include <objbase.h>
#include <shlwapi.h>
#include <windows.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>

#include "core/log.hpp"
#include "framework/threads.hpp"
#include "framework/win32/com_objects.hpp"
#include "framework/webview/page_session.hpp"
#include "framework/webview/view_recovery.hpp"
#include "framework/webview/web_resources.hpp"
#include "platform/win32/top_level_windows.hpp"
#include "util/utf16.hpp"
#include "util/wipe.hpp"

namespace vexlo::fw::win32 {
namespace {

using webview::PageSession;

// The interface ids this file asks for or answers to (mingw has no __uuidof for the SDK's interfaces).
constexpr IID kIidEnvironmentCompleted{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
constexpr IID kIidControllerCompleted{0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
constexpr IID kIidWebMessageReceived{0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
constexpr IID kIidWebResourceRequested{0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
constexpr IID kIidNavigationStarting{0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
constexpr IID kIidNewWindowRequested{0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
// Asked for with QueryInterface, as are the ids for Args2, Settings3 and Settings4 below: a
// runtime older than the interface refuses it, so each use tests the result and goes on without
// that one feature.
constexpr IID kIidController2{0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
constexpr IID kIidProcessFailed{0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
constexpr IID kIidProcessFailedArgs2{0x4dab9422, 0x46fa, 0x4c3e, {0xa5, 0xd2, 0x41, 0xd2, 0x07, 0x1d, 0x36, 0x80}};
constexpr IID kIidSettings3{0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
constexpr IID kIidSettings4{0xcb56846c, 0x4168, 0x4d53, {0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2}};

// The process-failed handler passes the kind on as a plain int, so the neutral constants must
// equal the SDK's values; a mismatch would send a crash down the wrong recovery path.
static_assert(webview::kBrowserProcessExited == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
static_assert(webview::kRenderProcessExited == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
static_assert(webview::kRenderProcessUnresponsive == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
static_assert(webview::kUnknownProcessExited == COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED);

using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// wchar_t is 16 bits wide here, so the UTF-16 units are copied one for one. Callers pass c_str()
// of the temporary straight into a call, which is long enough because it lives to the end of that
// statement.
std::wstring wide(std::string_view text) {
  auto units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

// Takes a string the web view allocated and frees it, zeroed first: a page's message may carry a
// vault secret.
std::string take_string(LPWSTR text) {
  // Callers start their pointers at null and do not test the getter's result: a getter that failed
  // ends here as an empty string.
  if (!text) return {};
  // The length is measured once, before the zeroing destroys the text. "abc" gives 3 units, so 6
  // bytes are cleared; the terminator holds nothing worth clearing.
  std::u16string_view units(reinterpret_cast<const char16_t*>(text));
  std::string out = utf16_to_utf8(units);
  SecureZeroMemory(text, units.size() * sizeof(wchar_t));
  CoTaskMemFree(text);
  return out;
}

// A message on its way to the UI thread, wiped when dropped as well (the loop has ended).
struct WipedText {
  // Must stay copyable, because the task that carries it is stored in a std::function. Every copy
  // wipes its own text when it ends. The destructor would suppress the implicit move, so both
  // constructors are spelled out.
  explicit WipedText(std::string t) : text(std::move(t)) {}
  WipedText(WipedText&&) noexcept = default;
  WipedText(const WipedText&) = default;
  ~WipedText() { wipe_text(text); }
  std::string text;
};

// Posts a message to the page and wipes both its texts: an answer may carry a vault secret. What the
// web view copies of it is the runtime's own.
void post_json(ICoreWebView2* webview, std::string& json_text) {
  std::u16string units = utf8_to_utf16(json_text);  // never grows: no more units than bytes
  if (webview) webview->PostWebMessageAsJson(reinterpret_cast<LPCWSTR>(units.c_str()));
  // Growing to the capacity does not reallocate, and it brings the whole buffer within size(), so
  // the zeroing below reaches units past the end of the text as well. This runs for a null web
  // view too: an answer that is not sent is still wiped.
  units.resize(units.capacity());
  SecureZeroMemory(units.data(), units.size() * sizeof(char16_t));
  wipe_text(json_text);
}

// A null pointer means that the library or that export is missing; users test the pointer they
// need. The module is never freed, since the function pointers lead into it.
struct Loader {
  HMODULE module = nullptr;
  GetVersionFn get_version = nullptr;
  CreateEnvironmentFn create_environment = nullptr;
};

// The loader beside the executable (never from the working folder), loaded once.
const Loader& loader() {
  // A failed load is remembered just as a good one is: a loader that turns up later is not noticed
  // until the program starts again.
  static const Loader instance = [] {
    Loader l;
    l.module = LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                              LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!l.module) return l;
    l.get_version = reinterpret_cast<GetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(l.module, "GetAvailableCoreWebView2BrowserVersionString")));
    l.create_environment = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(l.module, "CreateCoreWebView2EnvironmentWithOptions")));
    return l;
  }();
  return instance;
}

// "0x", eight digits and the terminator take 11 of the 16 characters; E_FAIL gives "0x80004005".
// HRESULT is signed, hence the cast for the unsigned format.
std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The views show the program's pages, not a browser: no developer tools, browser context menu, browser
// keys (reload, print, find, zoom), status bar, zoom by wheel, or saved passwords and form entries.
void lock_down(ICoreWebView2* webview) {
  Com<ICoreWebView2Settings> settings;
  // A failure here is logged and does not fail the build: the view goes on with the runtime's
  // default settings.
  if (FAILED(webview->get_Settings(settings.out())) || !settings) {
    write_log(LogLevel::Warn, "webview: 无法读取网页视图设置");
    return;
  }
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  // The remaining switches live on later versions of the settings interface, so each group is
  // applied where the runtime knows it. All of them must be set before the first Navigate, as
  // settings take effect with the next navigation.
  Com<ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(settings->QueryInterface(kIidSettings3, reinterpret_cast<void**>(settings3.out()))))
    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  Com<ICoreWebView2Settings4> settings4;
  if (SUCCEEDED(settings->QueryInterface(kIidSettings4, reinterpret_cast<void**>(settings4.out())))) {
    settings4->put_IsPasswordAutosaveEnabled(FALSE);
    settings4->put_IsGeneralAutofillEnabled(FALSE);
  }
}

// One build of one window's page, retries included. views_ owns it and the runtime's handlers hold
// it weakly, so a late callback finds it either gone or marked closed. Controller, webview and
// session stay empty until the build succeeds, and methods called before that must allow for it.
struct View {
  std::string label;
  HWND window = nullptr;
  std::string url;
  std::optional<Rgba> background;
  int attempts = 0;  // builds started, the first included
  // Set by close_view and never cleared: a window that gets a view again gets a new View.
  bool closed = false;
  Com<ICoreWebView2Environment> environment;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> webview;
  // Made in wire(), once the web view exists, and told through page_left when its document goes.
  std::shared_ptr<PageSession> session;
};

// Whether the window may take the keyboard focus (the panel refuses it while it is only shown).
bool takes_focus(HWND window) { return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_NOACTIVATE) == 0; }

// Runs `fn` on the UI thread after `wait`, from a thread timer of its own (UI thread only).
std::map<UINT_PTR, std::function<void()>>& timer_tasks() {
  // Keyed by the id SetTimer returned. There is no lock, because a timer without a window fires
  // from the message loop of the thread that set it.
  static std::map<UINT_PTR, std::function<void()>> tasks;
  return tasks;
}

// A Windows timer repeats until killed, so it is stopped first; otherwise a slow task that pumps
// messages could see it fire again.
void CALLBACK run_timer_task(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto it = timer_tasks().find(id);
  if (it == timer_tasks().end()) return;
  // Taken out of the map before it runs: the task may call run_after itself, and the system may
  // hand out the same id again for the new timer.
  auto fn = std::move(it->second);
  timer_tasks().erase(it);
  // As any queued task: what it throws is logged and goes no further than the message loop.
  run_guarded(fn);
}

void run_after(std::chrono::milliseconds wait, std::function<void()> fn,
               const std::function<void(std::function<void()>)>& run_on_ui) {
  // No wait still means the queue and not a direct call, so the caller has returned from whatever
  // handler it is in before fn runs.
  if (wait.count() <= 0) return run_on_ui(std::move(fn));
  // With no window the id argument is ignored and a fresh id comes back, 0 on failure. Windows
  // raises very short waits to 10 ms, so 3 ms becomes 10.
  const UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(wait.count()), run_timer_task);
  if (!id) return run_on_ui(std::move(fn));  // no timer to be had: at once rather than never
  // Storing the task after the timer has started leaves no gap: the callback needs this thread to
  // dispatch messages, which it does not do in between.
  timer_tasks()[id] = std::move(fn);
}

// Lives on the UI thread. A view goes from create through start to controller_ready, and from
// there wire connects its events; a failed step goes to fail, which retries or falls back. The
// build handlers capture a plain `this`, so they must lock their View and find it open before they
// touch the host: once the host is destroyed, its views are closed and released.
class WebView2Host final : public webview::ViewHost {
 public:
  explicit WebView2Host(webview::ViewHostConfig config)
      : config_(std::move(config)),
        recovery_({.post = config_.run_on_ui,
                   .post_after = [this](std::chrono::milliseconds wait,
                                        std::function<void()> fn) { run_after(wait, std::move(fn), config_.run_on_ui); },
                   .now = [] { return std::chrono::steady_clock::now(); },
                   .recreate_all = [this] { recreate_all(); },
                   .reload = [this](const std::string& label) {
                     // A view still being built has no page to reload; it loads its url when the
                     // build is done.
                     if (auto view = find(label); view && view->webview) view->webview->Reload();
                   },
                   .save_draft = [this](const std::string& label) {
                     if (config_.save_draft) config_.save_draft(label);
                   },
                   .give_up = [this] { give_up(); }}) {}
  // close_view leaves the map alone, so the loop may walk it directly; the entries go with the
  // member afterwards.
  ~WebView2Host() override {
    for (auto& [label, view] : views_) close_view(*view);
  }

  void create(const std::string& label, platform::Hwnd window, const std::string& url,
              std::optional<Rgba> background) override;
  void navigate(const std::string& label, const std::string& url) override {
    if (auto view = find(label)) {
      // Kept even when there is no web view yet: controller_ready navigates to the stored url, so
      // a call made during the build is not lost, and recreate_all reuses it.
      view->url = url;
      if (view->webview) view->webview->Navigate(wide(webview::page_url(url, label)).c_str());
    }
  }
  void resize(const std::string& label) override {
    auto view = find(label);
    // Sizes that arrive during the build are dropped here; controller_ready calls resize itself to
    // catch up.
    if (!view || !view->controller) return;
    // The client less the resize bands the window paints in it: those stay the window's, for resizing.
    RECT bounds{};
    GetClientRect(view->window, &bounds);
    const auto bands = platform::win32::client_bands(reinterpret_cast<platform::Hwnd>(view->window));
    bounds.left += bands.left;
    bounds.top += bands.top;
    // A client of 800 by 600 with bands of 8 at left, right and bottom and 0 at the top gives 8,
    // 0, 792, 592. In a client only 10 wide the right edge would be 2, left of the left edge at 8;
    // max makes it 8, an empty rectangle and not an inverted one.
    bounds.right = std::max(bounds.left, bounds.right - bands.right);
    bounds.bottom = std::max(bounds.top, bounds.bottom - bands.bottom);
    view->controller->put_Bounds(bounds);
  }
  void focus(const std::string& label) override {
    auto view = find(label);
    if (view && view->controller) view->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  void moved(const std::string& label) override {
    // The web view is not told when its top-level window moves, and without this its own popups,
    // such as a select list, would open at the old place.
    if (auto view = find(label); view && view->controller) view->controller->NotifyParentWindowPositionChanged();
  }
  void destroy(const std::string& label) override {
    auto it = views_.find(label);
    if (it == views_.end()) return;
    // Closed before it is erased: a caller that still holds the View, as recreate_all does, must
    // see it as closed.
    close_view(*it->second);
    views_.erase(it);
  }
  void session_query() override { recovery_.session_query(); }
  void session_ended(bool ending) override { recovery_.session_ended(ending); }

 private:
  // Returns a share and not a reference, so the View outlives a callback that destroys its entry
  // while the caller is still using it.
  std::shared_ptr<View> find(const std::string& label) {
    auto it = views_.find(label);
    return it == views_.end() ? nullptr : it->second;
  }
  void start(const std::shared_ptr<View>& view);
  void fail(const std::shared_ptr<View>& view, const std::string& step, HRESULT hr);
  void recreate_all() {
    // A copy, because create erases and inserts entries in views_. It also keeps the old View
    // alive while create, having destroyed that entry, still reads the url passed by reference.
    // The new View starts again at zero attempts.
    auto views = views_;
    for (auto& [label, view] : views) create(label, reinterpret_cast<platform::Hwnd>(view->window), view->url, view->background);
  }
  // Every view closed for good; their windows go to the browser.
  void give_up() {
    // Set before anything is closed, so a create that comes from here on reports view_failed at
    // once and builds nothing. It is not cleared again.
    given_up_ = true;
    // The map is emptied first: callbacks made while the views close no longer find them by label.
    auto views = std::exchange(views_, {});
    for (auto& [label, view] : views) close_view(*view);
    if (config_.views_given_up) config_.views_given_up();
  }
  void close_view(View& view) {
    // Sent only for a view that has a controller, which matches the `true` that controller_ready
    // sends; a view that never finished building was never announced.
    if (view.controller && config_.view_ready) config_.view_ready(view.label, false);
    // Comes before Close, so a process failure reported during or after it is ignored.
    view.closed = true;
    if (view.session) view.session->page_left();
    if (view.controller) view.controller->Close();
    view.controller = {};
    view.webview = {};
  }
  HRESULT controller_ready(const std::shared_ptr<View>& view, HRESULT hr, ICoreWebView2Controller* controller);
  void wire(const std::shared_ptr<View>& view);
  void serve(const std::shared_ptr<View>& view, ICoreWebView2WebResourceRequestedEventArgs* args);

  webview::ViewHostConfig config_;
  std::map<std::string, std::shared_ptr<View>> views_;  // UI thread only
  bool given_up_ = false;
  // Must stay declared after config_: its initialiser copies run_on_ui out of config_, since the
  // constructor's parameter has been moved from by then.
  webview::ViewRecovery recovery_;
};

void WebView2Host::create(const std::string& label, platform::Hwnd window, const std::string& url,
                          std::optional<Rgba> background) {
  // A label has at most one view. An unfinished build under the same label is marked closed here,
  // and its late controller is then closed in controller_ready.
  destroy(label);
  if (given_up_) {
    if (config_.view_failed) config_.view_failed(label);
    return;
  }
  auto view = std::make_shared<View>();
  view->label = label;
  view->window = reinterpret_cast<HWND>(window);
  view->url = url;
  view->background = background;
  // Entered before the build starts, because controller_ready sizes the view by label and a retry
  // checks that the label still belongs to this View.
  views_[label] = view;
  start(view);
}

// One attempt at building the view, each with an environment of its own: after a runtime update the
// environment of an earlier attempt may point at a version that is gone.
void WebView2Host::start(const std::shared_ptr<View>& view) {
  // Counted before anything can fail, so the first failure is judged as attempt 1.
  ++view->attempts;
  std::weak_ptr<View> weak = view;
  auto on_environment = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     kIidEnvironmentCompleted, HRESULT, ICoreWebView2Environment*>(
      [this, weak](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
        auto view = weak.lock();
        if (!view || view->closed) return S_OK;
        if (FAILED(hr) || !environment) {
          // Success with no object counts as a failure too. E_FAIL stands in, so that fail never
          // logs or judges a success code.
          fail(view, "environment", FAILED(hr) ? hr : E_FAIL);
          return S_OK;
        }
        // The runtime lends the pointer for the length of this call; the view needs a reference of
        // its own to build responses later.
        view->environment = Com<ICoreWebView2Environment>(environment, true);
        auto on_controller = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                          kIidControllerCompleted, HRESULT, ICoreWebView2Controller*>(
            [this, weak](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
              auto view = weak.lock();
              // The window went away during the build. The controller is closed explicitly, as
              // nobody else will own it.
              if (!view) {
                if (controller) controller->Close();
                return S_OK;
              }
              return controller_ready(view, hr, controller);
            });
        hr = environment->CreateCoreWebView2Controller(view->window, on_controller.get());
        // A call refused outright does not reach the handler, so the failure is reported from
        // here. The handler still returns S_OK: the runtime has no use for our failure.
        if (FAILED(hr)) fail(view, "controller", hr);
        return S_OK;
      });
  const std::wstring data = config_.user_data_folder.wstring();
  // The first null selects the installed runtime, the second null the default options. Without a
  // loader, E_NOTIMPL takes the same path through fail as a real error. Every attempt uses the
  // same data folder.
  HRESULT hr = loader().create_environment
                   ? loader().create_environment(nullptr, data.c_str(), nullptr, on_environment.get())
                   : E_NOTIMPL;
  if (FAILED(hr)) fail(view, "start", hr);
}

void WebView2Host::fail(const std::shared_ptr<View>& view, const std::string& step, HRESULT hr) {
  write_log(LogLevel::Error, "webview: 窗口 " + view->label + " 的网页视图无法创建 (" + step + ", " + hresult_text(hr) +
                                 ", 第 " + std::to_string(view->attempts) + " 次)");
  // ERROR_INVALID_STATE is 5023, or 0x139F, so it arrives as 0x8007139F. Codes not named here,
  // E_FAIL and E_NOTIMPL among them, count as Other.
  auto error = hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) ? webview::CreateError::InvalidState
               : hr == E_ABORT                               ? webview::CreateError::Aborted
                                                             : webview::CreateError::Other;
  // Dropped whatever the decision, so a retry does not keep the old environment alive beside its
  // new one.
  view->environment = {};
  const auto decision = webview::after_create_failure(error, view->attempts);
  switch (decision.next) {
    case webview::CreateNext::Retry: {
      // Not from inside the runtime's handler: the next attempt starts from the UI thread, after its wait.
      std::weak_ptr<View> weak = view;
      // During the wait the window may close or create may put a new View under the label; in
      // either case the check below ends this attempt's line of retries.
      run_after(decision.delay, [this, weak] {
        auto view = weak.lock();
        if (view && !view->closed && find(view->label) == view) start(view);
      }, config_.run_on_ui);
      break;
    }
    // The View stays in the map without a controller. Resize, focus and moved then do nothing, and
    // destroy removes it as usual.
    case webview::CreateNext::FallBack:
      if (config_.view_failed) config_.view_failed(view->label);
      break;
    case webview::CreateNext::Abandon:
      break;
  }
}

HRESULT WebView2Host::controller_ready(const std::shared_ptr<View>& view, HRESULT hr,
                                       ICoreWebView2Controller* controller) {
  // Tested before any member of the host is used: the view was closed while the runtime was still
  // making its controller.
  if (view->closed) {
    if (controller) controller->Close();
    return S_OK;
  }
  if (FAILED(hr) || !controller) {
    fail(view, "controller", FAILED(hr) ? hr : E_FAIL);
    return S_OK;
  }
  view->controller = Com<ICoreWebView2Controller>(controller, true);
  hr = controller->get_CoreWebView2(view->webview.out());
  if (FAILED(hr) || !view->webview) {
    // The half-built view is cleared before fail. A controller left in place would make close_view
    // announce the end of a view that was never ready.
    controller->Close();
    view->controller = {};
    view->webview = {};
    fail(view, "webview", FAILED(hr) ? hr : E_FAIL);
    return S_OK;
  }
  lock_down(view->webview.get());
  // Set before the view is shown and loads its page, so the default white does not flash up first.
  if (view->background) {
    Com<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller->QueryInterface(kIidController2, reinterpret_cast<void**>(controller2.out())))) {
      const Rgba& c = *view->background;
      // The runtime's struct puts alpha first: r 16, g 32, b 48, a 255 becomes {255, 16, 32, 48}.
      controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{c.a, c.r, c.g, c.b});
    }
  }
  // Has to come before Navigate: the page's own files are answered by the resource handler that
  // wire adds, and the first document would miss it.
  wire(view);
  resize(view->label);
  controller->put_IsVisible(TRUE);
  if (config_.view_ready) config_.view_ready(view->label, true);
  // A window already in front got its activation before the view existed: the keys go to the view now.
  if (GetForegroundWindow() == view->window && takes_focus(view->window))
    controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  // Reads the stored url, which navigate may have changed since create.
  view->webview->Navigate(wide(webview::page_url(view->url, view->label)).c_str());
  return S_OK;
}

void WebView2Host::wire(const std::shared_ptr<View>& view) {
  std::weak_ptr<View> weak = view;
  // Copied so that the session's sender needs neither the host nor a live View.
  auto run_on_ui = config_.run_on_ui;
  view->session = PageSession::create(*config_.host, view->label, std::string(webview::kAppOrigin),
                                      [weak, run_on_ui](std::string text) {
                                        // The web view may be touched on the UI thread only, so
                                        // each text is queued there. The lambda is mutable because
                                        // post_json wipes the captured text in place.
                                        run_on_ui([weak, text = WipedText{std::move(text)}]() mutable {
                                          auto view = weak.lock();
                                          post_json(view ? view->webview.get() : nullptr, text.text);
                                        });
                                      });
  // Reused for every event and then dropped: handlers are never removed one by one, they go when
  // the web view is released.
  EventRegistrationToken token{};
  ICoreWebView2* webview = view->webview.get();

  auto on_message = make_handler<ICoreWebView2WebMessageReceivedEventHandler, kIidWebMessageReceived, ICoreWebView2*,
                                 ICoreWebView2WebMessageReceivedEventArgs*>(
      [this, weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        auto view = weak.lock();
        if (!view || !view->session) return S_OK;
        recovery_.page_message(view->label);
        LPWSTR source = nullptr;
        LPWSTR json = nullptr;
        args->get_Source(&source);
        args->get_WebMessageAsJson(&json);
        std::string source_text = take_string(source);
        std::string message = take_string(json);
        view->session->on_message(message, source_text);
        // Wipes the copy held here once the session has returned; take_string has already zeroed
        // the runtime's buffer.
        wipe_text(message);
        return S_OK;
      });
  webview->add_WebMessageReceived(on_message.get(), &token);

  // A page leaves when its document is replaced; the app origin is the only one the views may show.
  auto on_navigation = make_handler<ICoreWebView2NavigationStartingEventHandler, kIidNavigationStarting,
                                    ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        // A cancelled navigation leaves the current document in place, so this returns before
        // page_left: the page is still there and its session must go on.
        if (!webview::url_in_origin(take_string(uri), webview::kAppOrigin)) {
          args->put_Cancel(TRUE);
          return S_OK;
        }
        // Runs for every navigation let through, a reload included. The session object stays and
        // serves the next document.
        if (auto view = weak.lock(); view && view->session) view->session->page_left();
        return S_OK;
      });
  webview->add_NavigationStarting(on_navigation.get(), &token);
  // Pages open links through the program (open_external_link), never in windows of the web view's own.
  auto on_new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler, kIidNewWindowRequested,
                                    ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>(
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT { return args->put_Handled(TRUE); });
  // Marked as handled with no window supplied, the request ends without one being opened.
  webview->add_NewWindowRequested(on_new_window.get(), &token);

  auto on_process_failed = make_handler<ICoreWebView2ProcessFailedEventHandler, kIidProcessFailed, ICoreWebView2*,
                                        ICoreWebView2ProcessFailedEventArgs*>(
      [this, weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        auto view = weak.lock();
        if (!view || view->closed) return S_OK;
        // The value that stands if the getter fails, so recovery still hears of the failure.
        COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
        args->get_ProcessFailedKind(&kind);
        // Stays empty on a runtime without the Args2 interface, which keeps "not known" apart from
        // a real exit code of 0.
        std::optional<int> exit_code;
        Com<ICoreWebView2ProcessFailedEventArgs2> args2;
        int code = 0;
        if (SUCCEEDED(args->QueryInterface(kIidProcessFailedArgs2, reinterpret_cast<void**>(args2.out()))) &&
            SUCCEEDED(args2->get_ExitCode(&code)))
          exit_code = code;
        recovery_.process_failed(view->label, static_cast<int>(kind), exit_code);
        return S_OK;
      });
  webview->add_ProcessFailed(on_process_failed.get(), &token);

  // The event is raised only for addresses that match a filter. One missing here would leave its
  // requests to the network.
  for (const auto& filter : webview::resource_filters())
    webview->AddWebResourceRequestedFilter(wide(filter).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  auto on_resource = make_handler<ICoreWebView2WebResourceRequestedEventHandler, kIidWebResourceRequested,
                                  ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>(
      [this, weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        if (auto view = weak.lock()) serve(view, args);
        return S_OK;
      });
  webview->add_WebResourceRequested(on_resource.get(), &token);
}

// Hands a finished answer to the web view.
void respond(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
             const webview::WebResponse& answer) {
  Com<IStream> body;
  if (!answer.body.empty()) {
    // The stream copies the bytes, so the answer may end before the web view has read them. The
    // call returns a reference we already own, unlike the borrowed pointers in handlers. An empty
    // body is passed as a null stream.
    body = Com<IStream>(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                          static_cast<UINT>(answer.body.size())));
  }
  // If the response cannot be made, none is set and the web view treats the request as if nobody
  // had answered.
  Com<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(environment->CreateWebResourceResponse(body.get(), answer.status, wide(answer.reason).c_str(),
                                                       wide(answer.headers).c_str(), response.out())))
    args->put_Response(response.get());
}

// Assets are answered inside the event. Requests for a scheme take a deferral, go to the host, and
// are finished later by a task on the UI thread.
void WebView2Host::serve(const std::shared_ptr<View>& view, ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.out())) || !request) return;
  LPWSTR uri = nullptr;
  LPWSTR method = nullptr;
  request->get_Uri(&uri);
  request->get_Method(&method);
  const std::string url = take_string(uri);
  const std::string verb = take_string(method);
  auto target = webview::resource_target(url);
  if (!target) return;  // not ours: the web view goes on as usual
  // An address without a scheme part is one of the program's own files. The answer is ready at
  // once, so no deferral is needed.
  if (target->scheme.empty()) {
    return respond(view->environment.get(), args,
                   webview::asset_response(config_.assets, verb, target->path, config_.content_security_policy));
  }

  webview::HeaderList headers;
  Com<ICoreWebView2HttpRequestHeaders> request_headers;
  Com<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (SUCCEEDED(request->get_Headers(request_headers.out())) && request_headers &&
      SUCCEEDED(request_headers->GetIterator(it.out())) && it) {
    BOOL has = FALSE;
    // A failing call ends the loop with the headers read so far, and the request goes on with
    // those.
    while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
      LPWSTR name = nullptr;
      LPWSTR value = nullptr;
      if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) headers.emplace_back(take_string(name), take_string(value));
      if (FAILED(it->MoveNext(&has))) break;
    }
  }

  // The responders answer from their own threads; the answer goes back on the UI thread, and the web
  // view's objects are only touched and released there.
  struct Pending {
    Com<ICoreWebView2Deferral> deferral;
    Com<ICoreWebView2WebResourceRequestedEventArgs> args;
    Com<ICoreWebView2Environment> environment;
  };
  auto pending = std::make_unique<Pending>();
  // Without a deferral the event is over when this handler returns, and a later answer would have
  // nowhere to go.
  if (FAILED(args->GetDeferral(pending->deferral.out())) || !pending->deferral) return;
  pending->args = Com<ICoreWebView2WebResourceRequestedEventArgs>(args, true);
  // A share of its own, so the answer can still be built when the view has been closed in the
  // meantime.
  pending->environment = view->environment;
  auto run_on_ui = config_.run_on_ui;
  // The responder calls its sink exactly once (a dropped responder answers 500).
  auto responder = std::make_shared<SchemeResponder>(
      [run_on_ui, verb, held = std::shared_ptr<Pending>(std::move(pending))](SchemeResponse response) mutable {
        // The share is moved, not copied, into the task: one left in the sink could be the last,
        // and would release the web view's objects on the responder's thread. The move also leaves
        // nothing for a second call to use.
        run_on_ui([held = std::move(held), verb, response = std::move(response)] {
          respond(held->environment.get(), held->args.get(), webview::scheme_web_response(response, verb));
          // Comes after respond, since the web view holds the request until this and then takes
          // whatever response was set. It runs even when none could be made, or the page would
          // wait for ever.
          held->deferral->Complete();
        });
      });
  // A false return means the host did not take the request. The 404 goes through the same
  // responder, so it too completes the deferral.
  if (!config_.host->scheme_request(target->scheme,
                                    webview::scheme_request(verb, target->path, headers, view->label), responder))
    responder->respond(SchemeResponse{404, {}, "Not Found"});
}

}  // namespace

// Empty when the loader or its export is missing, and also when the loader finds no installed
// runtime.
std::optional<std::string> webview2_runtime_version() {
  const Loader& l = loader();
  if (!l.get_version) return std::nullopt;
  LPWSTR version = nullptr;
  if (FAILED(l.get_version(nullptr, &version)) || !version) return std::nullopt;
  return take_string(version);
}

std::unique_ptr<webview::ViewHost> make_webview2_host(
    webview::ViewHostConfig config, const std::function<void(const std::string&, const std::string&)>& notify) {
  auto version = webview2_runtime_version();
  // The version can be known while the other export is missing, so both are needed before a host
  // is made.
  if (!version || !loader().create_environment) {
    webview::announce_missing_runtime(notify);
    return nullptr;
  }
  // Web views live in the UI thread's single-threaded apartment.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, for a thread already in such an apartment, is a success code and passes.
  if (FAILED(hr)) {
    // The runtime is there: the thread is in another apartment already (RPC_E_CHANGED_MODE) or COM
    // failed, which the user must not be told is a missing runtime.
    write_log(LogLevel::Error, "webview: COM 初始化失败 (" + hresult_text(hr) + ")");
    webview::announce_browser_mode(webview::kViewsCannotStartText, notify);
    return nullptr;
  }
  write_log(LogLevel::Info, "webview: WebView2 运行时 " + *version);
  // No view exists yet and nothing has been started: failures of the runtime itself show up in the
  // first create and go through fail.
  return std::make_unique<WebView2Host>(std::move(config));
}

}  // namespace vexlo::fw::win32
