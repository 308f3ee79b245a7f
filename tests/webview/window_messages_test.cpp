// The program's windows on the Windows host, driven with the messages Windows sends them, around a
// stand-in for the web views: an undecorated window owns its frame, activation hands the keyboard focus on into the view (never for a window
// that must not take it), the view follows the window's size and moves, the minimum inner size holds and
// a DPI change takes the system's rectangle.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <deque>
#include <thread>
#include <tuple>

#include "framework/win32/host_window.hpp"
#include "framework/win32/window_messages.hpp"

namespace vexlo::fw::detail {
namespace {

struct FakeViews : webview::ViewHost {
  std::vector<std::string> calls;
  void create(const std::string& label, platform::Hwnd, const std::string&, std::optional<Rgba>) override {
    calls.push_back("create " + label);
  }
  void navigate(const std::string& label, const std::string&) override { calls.push_back("navigate " + label); }
  void resize(const std::string& label) override { calls.push_back("resize " + label); }
  void focus(const std::string& label) override { calls.push_back("focus " + label); }
  void moved(const std::string& label) override { calls.push_back("moved " + label); }
  void destroy(const std::string& label) override { calls.push_back("destroy " + label); }
};

// A real top-level window of this thread whose procedure is the host's handling, then the system's.
class TestWindow {
 public:
  explicit TestWindow(DWORD ex_style = 0) {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"VexloViewWindowTest";
      return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    window.label = "notes";
    window.views = &views;
    window.view_ready = true;
    window.later = [this](std::function<void(webview::ViewHost&)> call) { later.push_back(std::move(call)); };
    hwnd = CreateWindowExW(ex_style, L"VexloViewWindowTest", L"view window test",
                           WS_POPUP | WS_SYSMENU | WS_THICKFRAME, 100, 100, 520, 640, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(hwnd, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~TestWindow() { DestroyWindow(hwnd); }

  HWND hwnd = nullptr;
  FakeViews views;
  ViewWindow window;
  std::deque<std::function<void(webview::ViewHost&)>> later;

  std::vector<std::string> take() { return std::exchange(views.calls, {}); }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      if (auto answer = handle_view_window_message(self->window, hwnd, message, wparam, lparam)) return *answer;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
};

using Calls = std::vector<std::string>;

TEST(ViewWindowMessages, AnActivationHandsTheFocusToTheViewOnceUnlessTheWindowMustNotTakeIt) {
  TestWindow w;
  EXPECT_EQ(SendMessageW(w.hwnd, WM_ACTIVATE, WA_INACTIVE, 0), 0);
  EXPECT_EQ(w.take(), Calls{});
  for (auto [message, wparam] : {std::pair<UINT, WPARAM>{WM_ACTIVATE, WA_CLICKACTIVE}, {WM_SETFOCUS, 0}}) {
    SendMessageW(w.hwnd, message, wparam, 0);
    EXPECT_EQ(w.take(), Calls{"focus notes"}) << message;
  }

  TestWindow panel(WS_EX_NOACTIVATE);
  SendMessageW(panel.hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
  SendMessageW(panel.hwnd, WM_SETFOCUS, 0, 0);
  EXPECT_EQ(panel.take(), Calls{});

  // No view yet (still being built, or it failed): the system's activation, which focuses the frame.
  TestWindow building;
  building.window.view_ready = false;
  ShowWindow(building.hwnd, SW_SHOW);
  SetForegroundWindow(building.hwnd);
  EXPECT_EQ(GetFocus(), building.hwnd);

  TestWindow bare;  // no web view runtime: nothing to hand the focus to
  bare.window.views = nullptr;
  bare.window.view_ready = false;
  SendMessageW(bare.hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
}

// Activated as Windows does it (Alt+Tab, a click, the program bringing it to the front): the page sees one
// focus, not focus, blur (the frame taking the focus) and focus again.
TEST(ViewWindowMessages, ASystemActivationFocusesThePageOnce) {
  TestWindow w;
  ShowWindow(w.hwnd, SW_SHOW);
  SetForegroundWindow(w.hwnd);
  EXPECT_EQ(w.take(), Calls{"focus notes"});
  EXPECT_NE(GetFocus(), w.hwnd) << "the frame never takes the focus from its view";
}

// Sent from another thread, the calls reach the view later from the queue; a deferred focus move looks
// again then, and a window that must not take the focus any more keeps it out of its view.
TEST(ViewWindowMessages, AMessageSentFromAnotherThreadReachesTheViewFromTheQueue) {
  auto send_from_thread = [](TestWindow& w, const std::function<void()>& send) {
    std::atomic<bool> done{false};
    std::thread sender([&] {
      send();
      done = true;
    });
    MSG msg;
    while (!done) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(1);
    }
    sender.join();
    EXPECT_EQ(w.take(), Calls{}) << "no call into the view inside another thread's SendMessage";
  };
  TestWindow w;
  ShowWindow(w.hwnd, SW_SHOWNA);
  w.take();
  send_from_thread(w, [&] {
    SendMessageW(w.hwnd, WM_SETFOCUS, 0, 0);
    SetWindowPos(w.hwnd, nullptr, 0, 0, 600, 700, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  });
  ASSERT_GE(w.later.size(), 2u);
  for (auto& call : std::exchange(w.later, {})) call(w.views);
  auto calls = w.take();
  EXPECT_EQ(calls.front(), "focus notes");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "resize notes"), calls.end());

  send_from_thread(w, [&] { SendMessageW(w.hwnd, WM_SETFOCUS, 0, 0); });
  ASSERT_EQ(w.later.size(), 1u);
  SetWindowLongPtrW(w.hwnd, GWL_EXSTYLE, GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE) | WS_EX_NOACTIVATE);
  for (auto& call : std::exchange(w.later, {})) call(w.views);
  EXPECT_EQ(w.take(), Calls{}) << "the window no longer takes the focus";
}

// A window whose page is in the browser is never shown: the show opens the page instead.
TEST(ViewWindowMessages, AWindowServedThroughTheBrowserStaysHidden) {
  TestWindow w;
  w.window.views = nullptr;
  w.window.view_ready = false;
  w.window.in_browser = true;
  int shown = 0;
  w.window.shown = [&] { ++shown; };
  ShowWindow(w.hwnd, SW_SHOWNA);
  SetWindowPos(w.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  EXPECT_FALSE(IsWindowVisible(w.hwnd));
  EXPECT_GE(shown, 1);

  w.window.in_browser = false;
  ShowWindow(w.hwnd, SW_SHOWNA);
  EXPECT_TRUE(IsWindowVisible(w.hwnd));
}

// A transparent window paints nothing of its own: that is right only while its view paints it. Before the
// view is ready, and after it failed or went away, the window is opaque (no invisible box taking clicks).
TEST(ViewWindowMessages, ATransparentWindowIsSeeThroughOnlyWhileItsViewIsReady) {
  TestWindow w;
  HostWindow host;
  host.views = std::make_unique<FakeViews>();
  WindowConfig config;
  config.label = "main";
  config.transparent = true;
  host.view_windows[w.hwnd] = config;
  HDC dc = CreateCompatibleDC(nullptr);
  auto paints_itself = [&] {
    return window_message(host, w.hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0).has_value();
  };
  EXPECT_FALSE(paints_itself()) << "view still being built: opaque";
  host.ready_views.insert("main");
  EXPECT_TRUE(paints_itself()) << "view ready: see-through";
  host.ready_views.erase("main");
  EXPECT_FALSE(paints_itself()) << "view failed or gone: opaque again";
  host.ready_views.insert("main");
  host.views.reset();
  EXPECT_FALSE(paints_itself()) << "no web view runtime: opaque";
  DeleteDC(dc);
}

TEST(ViewWindowMessages, TheViewFollowsSizeAndMovesAndTheMinimumInnerSizeHolds) {
  TestWindow w;
  w.window.min_size = LogicalSize{400, 420};
  SetWindowPos(w.hwnd, nullptr, 0, 0, 600, 700, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  SetWindowPos(w.hwnd, nullptr, 30, 40, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
  EXPECT_EQ(w.take(), (Calls{"resize notes", "moved notes"}));
  ShowWindow(w.hwnd, SW_SHOWMINNOACTIVE);
  for (auto& call : w.take()) EXPECT_NE(call, "resize notes") << "a minimised window keeps its view's size";

  // The smallest window the system allows has exactly the minimum inner size (at this test's 96 DPI).
  MINMAXINFO limits{};
  ASSERT_EQ(SendMessageW(w.hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits)), 0);
  ShowWindow(w.hwnd, SW_RESTORE);
  SetWindowPos(w.hwnd, nullptr, 0, 0, limits.ptMinTrackSize.x, limits.ptMinTrackSize.y,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  RECT client{};
  GetClientRect(w.hwnd, &client);
  const double scale = GetDpiForWindow(w.hwnd) / 96.0;
  EXPECT_EQ(client.right, std::lround(400 * scale));
  EXPECT_EQ(client.bottom, std::lround(420 * scale));
}

// An undecorated window has no system frame but its resize bands (the system's sizing border, on the sides
// and the bottom), and they are what answers the hit tests; a fixed-size one is all client.
TEST(ViewWindowMessages, AnUndecoratedWindowOwnsItsFrame) {
  TestWindow w;
  w.window.frameless = true;
  w.window.min_size = LogicalSize{400, 420};
  SetWindowPos(w.hwnd, nullptr, 100, 100, 520, 640, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  const UINT dpi = GetDpiForWindow(w.hwnd) ? GetDpiForWindow(w.hwnd) : USER_DEFAULT_SCREEN_DPI;
  const int padding = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
  const int bx = GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi) + padding;
  const int by = GetSystemMetricsForDpi(SM_CYSIZEFRAME, dpi) + padding;
  ASSERT_GT(bx, 0);
  RECT outer{}, client{};
  GetWindowRect(w.hwnd, &outer);
  GetClientRect(w.hwnd, &client);
  POINT origin{0, 0};
  ClientToScreen(w.hwnd, &origin);
  EXPECT_EQ(origin.x, outer.left + bx);
  EXPECT_EQ(origin.y, outer.top) << "no frame along the top";
  EXPECT_EQ(client.right, outer.right - outer.left - 2 * bx);
  EXPECT_EQ(client.bottom, outer.bottom - outer.top - by);

  const LONG mid_x = (outer.left + outer.right) / 2, mid_y = (outer.top + outer.bottom) / 2;
  const std::pair<POINT, LRESULT> hits[] = {
      {{mid_x, mid_y}, HTCLIENT},
      {{mid_x, outer.top}, HTCLIENT},
      {{outer.left, mid_y}, HTLEFT},
      {{outer.right - 1, mid_y}, HTRIGHT},
      {{mid_x, outer.bottom - 1}, HTBOTTOM},
      {{outer.left, outer.bottom - 1}, HTBOTTOMLEFT},
      {{outer.right - 1, outer.bottom - 1}, HTBOTTOMRIGHT},
      {{outer.left, outer.top}, HTTOPLEFT},
      {{outer.right - 1, outer.top}, HTTOPRIGHT},
  };
  for (auto [point, code] : hits)
    EXPECT_EQ(SendMessageW(w.hwnd, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y)), code) << point.x << "," << point.y;

  // The smallest window still has the minimum inner size.
  MINMAXINFO limits{};
  ASSERT_EQ(SendMessageW(w.hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits)), 0);
  SetWindowPos(w.hwnd, nullptr, 0, 0, limits.ptMinTrackSize.x, limits.ptMinTrackSize.y,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  GetClientRect(w.hwnd, &client);
  EXPECT_EQ(client.right, std::lround(400 * dpi / 96.0));
  EXPECT_EQ(client.bottom, std::lround(420 * dpi / 96.0));

  w.window.resizable = false;
  SetWindowPos(w.hwnd, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
  GetWindowRect(w.hwnd, &outer);
  GetClientRect(w.hwnd, &client);
  EXPECT_EQ(client.right, outer.right - outer.left);
  EXPECT_EQ(client.bottom, outer.bottom - outer.top);
  EXPECT_EQ(SendMessageW(w.hwnd, WM_NCHITTEST, 0, MAKELPARAM(outer.left, (outer.top + outer.bottom) / 2)), HTCLIENT);
}

// Maximized, an undecorated window is the work area of its monitor, whatever size Windows proposes for it
// (short of it on a monitor larger than the primary with a taskbar); restored, it has its own size again.
TEST(ViewWindowMessages, AMaximizedUndecoratedWindowIsTheWorkAreaOfItsMonitor) {
  TestWindow w;
  w.window.frameless = true;
  SetWindowPos(w.hwnd, nullptr, 100, 100, 520, 640, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w.hwnd, MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT work = monitor.rcWork;
  auto window_rect = [&] {
    RECT r{};
    GetWindowRect(w.hwnd, &r);
    return std::tuple{r.left, r.top, r.right, r.bottom};
  };
  const auto work_rect = std::tuple{work.left, work.top, work.right, work.bottom};
  ShowWindow(w.hwnd, SW_SHOWMAXIMIZED);
  ASSERT_TRUE(IsZoomed(w.hwnd));
  EXPECT_EQ(window_rect(), work_rect);
  RECT client{};
  GetClientRect(w.hwnd, &client);
  EXPECT_EQ(client.right, work.right - work.left);
  EXPECT_EQ(client.bottom, work.bottom - work.top);

  // What Windows proposes for a larger monitor with a taskbar: the work area less the monitors' difference.
  SetWindowPos(w.hwnd, nullptr, work.left, work.top, work.right - work.left - 60, work.bottom - work.top - 48,
               SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(window_rect(), work_rect);
  SetWindowPos(w.hwnd, nullptr, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  EXPECT_EQ(window_rect(), work_rect) << "a size alone";

  ShowWindow(w.hwnd, SW_RESTORE);
  EXPECT_EQ(window_rect(), (std::tuple{100L, 100L, 620L, 740L}));
  SetWindowPos(w.hwnd, nullptr, 0, 0, 400, 500, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  EXPECT_EQ(window_rect(), (std::tuple{100L, 100L, 500L, 600L})) << "not maximized: sized as asked";
}

// Without the desktop's frame (no shadow, the panel) nobody draws a non-client area: the bands are client
// area the window paints itself, in its background colour (black, fully transparent, when see-through),
// and they still resize.
TEST(ViewWindowMessages, AnUndecoratedWindowWithoutShadowPaintsItsBands) {
  TestWindow w;
  w.window.frameless = true;
  w.window.shadow = false;
  w.window.background = Rgba{22, 22, 26, 255};
  SetWindowPos(w.hwnd, nullptr, 100, 100, 520, 640, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  RECT outer{}, client{};
  GetWindowRect(w.hwnd, &outer);
  GetClientRect(w.hwnd, &client);
  EXPECT_EQ(client.right, outer.right - outer.left);
  EXPECT_EQ(client.bottom, outer.bottom - outer.top);
  const LONG mid_x = (outer.left + outer.right) / 2, mid_y = (outer.top + outer.bottom) / 2;
  const std::pair<POINT, LRESULT> hits[] = {
      {{mid_x, mid_y}, HTCLIENT},           {{mid_x, outer.top}, HTCLIENT},
      {{outer.left, mid_y}, HTLEFT},        {{outer.right - 1, mid_y}, HTRIGHT},
      {{mid_x, outer.bottom - 1}, HTBOTTOM}, {{outer.right - 1, outer.bottom - 1}, HTBOTTOMRIGHT},
  };
  for (auto [point, code] : hits)
    EXPECT_EQ(SendMessageW(w.hwnd, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y)), code) << point.x << "," << point.y;

  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const struct {
    bool transparent;
    COLORREF band;
  } paints[] = {{false, RGB(22, 22, 26)}, {true, RGB(0, 0, 0)}};
  for (const auto& p : paints) {
    w.window.transparent = p.transparent;
    RECT all{0, 0, client.right, client.bottom};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(SendMessageW(w.hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
    for (POINT band : {POINT{1, client.bottom / 2}, POINT{client.right - 2, client.bottom / 2},
                       POINT{client.right / 2, client.bottom - 2}})
      EXPECT_EQ(GetPixel(dc, band.x, band.y), p.band) << band.x << "," << band.y << " transparent " << p.transparent;
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

TEST(ViewWindowMessages, ADpiChangeTakesTheSuggestedRectangle) {
  TestWindow w;
  w.take();
  // 300 × 400 at 150 %: small enough for any display the test may run on (under Wine, with other
  // programs sharing its desktop, a window was held some 180 px short of a 960 px height).
  RECT suggested{200, 50, 200 + 450, 50 + 600};
  EXPECT_EQ(SendMessageW(w.hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)), 0);
  RECT now{};
  GetWindowRect(w.hwnd, &now);
  EXPECT_EQ(now.left, suggested.left);
  EXPECT_EQ(now.top, suggested.top);
  EXPECT_EQ(now.right, suggested.right);
  EXPECT_EQ(now.bottom, suggested.bottom);
  auto calls = w.take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "resize notes"), calls.end());
}

}  // namespace
}  // namespace vexlo::fw::detail
#endif
