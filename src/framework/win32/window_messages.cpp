#include "framework/win32/window_messages.hpp"

#include <dwmapi.h>
#include <windowsx.h>

#include <cmath>

#include "framework/webview/window_frame.hpp"
#include "platform/win32/top_level_windows.hpp"

namespace vexlo::fw::detail {
namespace {

// Windows that must not take the focus (the panel while it is only shown) never pull it into the view.
bool takes_focus(HWND hwnd) { return (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE) == 0; }

// A message that another thread sent (SendMessage) must not call out of the apartment: the web view's
// calls wait for the UI thread's queue then.
void call_view(const ViewWindow& window, void (webview::ViewHost::*call)(const std::string&)) {
  if (!window.views) return;
  if ((InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_REPLIED)) == ISMEX_SEND && window.later) {
    window.later([call, label = window.label](webview::ViewHost& views) { (views.*call)(label); });
    return;
  }
  (window.views->*call)(window.label);
}

// A focus move deferred to the queue looks again when it runs: the window may have been hidden, closed or
// made one that must not take the focus meanwhile.
void focus_view(const ViewWindow& window, HWND hwnd) {
  if (!window.views || !takes_focus(hwnd)) return;
  if ((InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_REPLIED)) == ISMEX_SEND && window.later) {
    window.later([hwnd, label = window.label](webview::ViewHost& views) {
      if (IsWindow(hwnd) && IsWindowVisible(hwnd) && takes_focus(hwnd)) views.focus(label);
    });
    return;
  }
  window.views->focus(window.label);
}

// The resize band is the system's own sizing border at the window's DPI, so the edges grip as wide as
// those of any other window.
webview::FrameState frame_state(const ViewWindow& window, HWND hwnd, const RECT& proposed) {
  webview::FrameState state;
  state.resizable = window.resizable;
  state.maximized = IsZoomed(hwnd) != FALSE;
  state.bands_in_client = window.frameless && !window.shadow;
  const UINT dpi = GetDpiForWindow(hwnd) ? GetDpiForWindow(hwnd) : USER_DEFAULT_SCREEN_DPI;
  const int padding = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
  state.band = {GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi) + padding, GetSystemMetricsForDpi(SM_CYSIZEFRAME, dpi) + padding};
  if (state.maximized) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromRect(&proposed, MONITOR_DEFAULTTONEAREST), &monitor))
      state.work_area = platform::Rect{monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right, monitor.rcWork.bottom};
  }
  return state;
}

platform::Rect as_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

LRESULT hit_code(webview::FrameHit hit) {
  switch (hit) {
    case webview::FrameHit::Outside: return HTNOWHERE;
    case webview::FrameHit::Client: return HTCLIENT;
    case webview::FrameHit::Left: return HTLEFT;
    case webview::FrameHit::Right: return HTRIGHT;
    case webview::FrameHit::Bottom: return HTBOTTOM;
    case webview::FrameHit::TopLeft: return HTTOPLEFT;
    case webview::FrameHit::TopRight: return HTTOPRIGHT;
    case webview::FrameHit::BottomLeft: return HTBOTTOMLEFT;
    case webview::FrameHit::BottomRight: return HTBOTTOMRIGHT;
  }
  return HTCLIENT;
}

// A maximized window without a caption goes to the work area of the monitor it is placed on, exactly.
// The size WM_GETMINMAXINFO hands Windows reaches it only where Windows takes it as it is or where the
// monitor's size difference to the primary is all that is missing (see maximized_placement): a larger
// monitor with a taskbar would be left short, so the rectangle is set here, whatever Windows proposes.
void place_maximized(HWND hwnd, WINDOWPOS& pos) {
  constexpr UINT kKeeps = SWP_NOMOVE | SWP_NOSIZE;
  if ((pos.flags & kKeeps) == kKeeps) return;  // only the order or the frame changes
  // Where the window is going: the proposed position and size, or the current ones where they stay.
  RECT target{};
  GetWindowRect(hwnd, &target);
  if (!(pos.flags & SWP_NOMOVE)) OffsetRect(&target, pos.x - target.left, pos.y - target.top);
  if (!(pos.flags & SWP_NOSIZE)) {
    target.right = target.left + pos.cx;
    target.bottom = target.top + pos.cy;
  }
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromRect(&target, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  const RECT& work = monitor.rcWork;
  pos.x = work.left;
  pos.y = work.top;
  pos.cx = work.right - work.left;
  pos.cy = work.bottom - work.top;
  pos.flags &= ~kKeeps;
}

// The smallest outer size for the window's minimum inner size at the window's current DPI.
std::optional<POINT> minimum_track_size(const ViewWindow& window, HWND hwnd, const LogicalSize& inner) {
  const UINT dpi = GetDpiForWindow(hwnd);
  const double scale = (dpi ? dpi : USER_DEFAULT_SCREEN_DPI) / static_cast<double>(USER_DEFAULT_SCREEN_DPI);
  RECT rect{0, 0, static_cast<LONG>(std::lround(inner.width * scale)), static_cast<LONG>(std::lround(inner.height * scale))};
  if (window.frameless) {
    auto outer = webview::window_size_for_client({rect.right, rect.bottom}, frame_state(window, hwnd, rect));
    return POINT{outer.x, outer.y};
  }
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  if (!AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi ? dpi : USER_DEFAULT_SCREEN_DPI)) return std::nullopt;
  return POINT{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

std::optional<LRESULT> handle_view_window_message(const ViewWindow& window, HWND hwnd, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
  switch (message) {
    // An undecorated window's client area is all of it but its resize bands: no caption, no system
    // border (which Windows 10 draws as a white strip along the top of a captionless sizable window).
    // Without the desktop's frame (no shadow) nobody would draw the bands as non-client area: they are
    // client area then, painted with the rest (WM_ERASEBKGND), and the view and the program's placing
    // leave them out.
    case WM_NCCALCSIZE: {
      if (!window.frameless) return std::nullopt;
      RECT* proposed = wparam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0] : reinterpret_cast<RECT*>(lparam);
      const auto state = frame_state(window, hwnd, *proposed);
      const auto client = webview::client_rect(as_rect(*proposed), state);
      const auto page = webview::page_rect(as_rect(*proposed), state);
      platform::win32::set_client_bands(reinterpret_cast<platform::Hwnd>(hwnd),
                                        {page.left - client.left, page.top - client.top, client.right - page.right,
                                         client.bottom - page.bottom});
      *proposed = RECT{client.left, client.top, client.right, client.bottom};
      return 0;
    }
    // The bands are the only part of the window the view does not cover, so they hear the hit tests.
    case WM_NCHITTEST: {
      if (!window.frameless) return std::nullopt;
      RECT outer{};
      GetWindowRect(hwnd, &outer);
      const platform::Point point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      return hit_code(webview::frame_hit(as_rect(outer), point, frame_state(window, hwnd, outer)));
    }
    // Activation would put the focus on the frame window, whose page never sees the keys. A window with a
    // view answers it itself and hands the focus straight to the view: passed on to the system, the
    // activation would take it back to the frame and WM_SETFOCUS hand it on again, and the page would see
    // focus, blur and focus (what closes or commits on blur would do so).
    case WM_ACTIVATE:
      if (!window.view_ready || !takes_focus(hwnd)) return std::nullopt;
      if (LOWORD(wparam) != WA_INACTIVE) focus_view(window, hwnd);
      return 0;
    // The frame got the focus some other way (SetFocus on it): it goes on into the view.
    case WM_SETFOCUS:
      focus_view(window, hwnd);
      return std::nullopt;
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED) call_view(window, &webview::ViewHost::resize);
      return std::nullopt;
    case WM_MOVE:
      call_view(window, &webview::ViewHost::moved);
      return std::nullopt;
    case WM_SHOWWINDOW:
      if (wparam && window.shown) window.shown();
      return std::nullopt;
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
      // Shown while its page is in the browser: the tab is opened (WM_SHOWWINDOW), the window stays hidden.
      if (window.in_browser) pos->flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
      if (window.frameless && IsZoomed(hwnd)) place_maximized(hwnd, *pos);
      return std::nullopt;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      bool changed = false;
      // Maximized (snapped, Win+Up), a window without a caption would cover its monitor, the taskbar too.
      if (window.frameless) {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        MONITORINFO primary{};
        primary.cbSize = sizeof primary;
        if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor) &&
            GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary)) {
          const auto placed = webview::maximized_placement(as_rect(monitor.rcMonitor), as_rect(monitor.rcWork),
                                                           as_rect(primary.rcMonitor));
          info->ptMaxPosition = POINT{placed.position.x, placed.position.y};
          info->ptMaxSize = POINT{placed.size.x, placed.size.y};
          changed = true;
        }
      }
      if (window.min_size) {
        if (auto size = minimum_track_size(window, hwnd, *window.min_size)) {
          info->ptMinTrackSize = *size;
          changed = true;
        }
      }
      if (!changed) return std::nullopt;
      return 0;
    }
    // Without a shadow the desktop draws no frame (apply_window_options), and the window has no
    // non-client area left to paint but a maximized window's overhang past its work area: the system's
    // classic frame would show there.
    case WM_NCPAINT:
      if (!window.frameless || window.shadow) return std::nullopt;
      return 0;
    case WM_NCACTIVATE:
      if (!window.frameless || window.shadow) return std::nullopt;
      return DefWindowProcW(hwnd, message, wparam, -1);  // -1: the state changes, nothing is repainted
    // Moved to a monitor of another scale: the system's suggested rectangle keeps the window's
    // logical size there.
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      call_view(window, &webview::ViewHost::resize);
      return 0;
    }
    // A transparent window paints nothing of its own: black is fully transparent once the window
    // composes with its alpha channel (apply_window_options). An opaque one with its resize bands in its
    // client area paints them in its background colour, the colour its page is shown on.
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(hwnd, &client);
      if (window.transparent) {
        FillRect(reinterpret_cast<HDC>(wparam), &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return 1;
      }
      if (!window.frameless || window.shadow || !window.background) return std::nullopt;
      HBRUSH brush = CreateSolidBrush(RGB(window.background->r, window.background->g, window.background->b));
      FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
      DeleteObject(brush);
      return 1;
    }
    default:
      return std::nullopt;
  }
}

void set_see_through(HWND hwnd, bool see_through) {
  // An empty blur region: the desktop composes the window with its per-pixel alpha and blurs nothing.
  HRGN none = see_through ? CreateRectRgn(0, 0, -1, -1) : nullptr;
  DWM_BLURBEHIND blur{};
  blur.dwFlags = DWM_BB_ENABLE | (none ? DWM_BB_BLURREGION : 0);
  blur.fEnable = see_through ? TRUE : FALSE;
  blur.hRgnBlur = none;
  DwmEnableBlurBehindWindow(hwnd, &blur);
  if (none) DeleteObject(none);
}

void apply_window_options(HWND hwnd, const WindowConfig& config) {
  if (config.decorations) return;
  // Built before its handling knew it: the frame is computed again, now without the system's. The
  // rectangle it was built with is its client's (the page's size, where it was placed): the invisible
  // resize bands go around it.
  RECT built{};
  const bool placed = GetWindowRect(hwnd, &built) != FALSE;
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  if (placed)
    platform::update_window(reinterpret_cast<platform::Hwnd>(hwnd),
                            [&](platform::WindowInfo& info) { info.rect = as_rect(built); });
  // The desktop keeps drawing the non-client parts; its shadow comes through a frame extended by one pixel.
  if (config.shadow) {
    const MARGINS margins{1, 1, 1, 1};
    DwmExtendFrameIntoClientArea(hwnd, &margins);
    return;
  }
  // No shadow: the desktop draws no frame around the window at all (on Windows 10 a line on three
  // sides, on Windows 11 a shadow and rounded corners), which WM_NCCALCSIZE makes harmless for the top.
  const DWMNCRENDERINGPOLICY policy = DWMNCRP_DISABLED;
  DwmSetWindowAttribute(hwnd, DWMWA_NCRENDERING_POLICY, &policy, sizeof policy);
  // Windows 11 rounds the corners of windows by their own preference: square (the attribute and its
  // value as documented; Windows 10 refuses the attribute, which changes nothing there).
  constexpr DWORD kCornerPreference = 33;
  constexpr DWORD kDoNotRound = 1;
  DwmSetWindowAttribute(hwnd, kCornerPreference, &kDoNotRound, sizeof kDoNotRound);
}

}  // namespace vexlo::fw::detail
