// The end of the user's session. Windows asks every top-level window (WM_QUERYENDSESSION), then tells it
// the outcome (WM_ENDSESSION). The question is no notice: another program may block the log-off and the
// user cancel it, so the query is answered at once and only starts saving the notes; the quit runs when
// WM_ENDSESSION says the session ends, and nothing at all when it says it goes on. Windows may end the
// process as soon as WM_ENDSESSION is answered, so the quit is done by then: its notes flush answers
// through the web views, so the wait keeps pumping messages, for a few seconds at most.
#include <windows.h>

#include "framework/app_inner.hpp"
#include "framework/win32/host_window.hpp"

namespace vexlo::fw::detail {
namespace {

// Windows offers to end a program that has not answered WM_ENDSESSION within 5 s. When the quit has not
// ended by the bound, the exit's own clean-up still runs (the database log written back, the tray icon
// removed), and that must fit in what is left: the log the upkeep leaves is written back in well under a
// second, so two seconds are kept for it, slow disks included.
constexpr DWORD kSessionEndGraceMs = 5000;
constexpr DWORD kWriteBackAllowanceMs = 2000;
constexpr DWORD kQuitBoundMs = kSessionEndGraceMs - kWriteBackAllowanceMs;

// What the system shows beside the program while it holds the log-off up.
constexpr wchar_t kSavingNotesReason[] = L"正在保存便签";

bool loop_ended(AppInner& app) {
  std::lock_guard lock(app.loop_mutex);
  return app.loop_ended;
}

// Pumps this thread's messages until the exit has run or the bound has passed; a WM_QUIT seen here is
// posted again for the main loop.
void pump_until_exit(AppInner& app) {
  const ULONGLONG deadline = GetTickCount64() + kQuitBoundMs;
  bool quit_seen = false;
  while (!loop_ended(app)) {
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit_seen = true;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (quit_seen) PostQuitMessage(0);
}

}  // namespace

LRESULT handle_session_end(HostWindow& host, UINT message, WPARAM wparam) {
  auto app = host.app.lock();
  if (message == WM_QUERYENDSESSION) {
    host.session_ending = true;
    if (host.views) host.views->session_query();
    if (app && !loop_ended(*app)) {
      app->session_event(RunEventKind::SessionQuery);
      ShutdownBlockReasonCreate(host.hwnd, kSavingNotesReason);
    }
    return TRUE;
  }
  host.session_ending = wparam != 0;
  if (host.views) host.views->session_ended(wparam != 0);
  if (!wparam || !app) {  // the session goes on after all: so does the program
    ShutdownBlockReasonDestroy(host.hwnd);
    return 0;
  }
  app->session_event(RunEventKind::SessionEnd);
  pump_until_exit(*app);
  // Not done in time (a window that did not answer its flush): the exit's own clean-up still runs.
  if (app->finish_exit(0)) PostQuitMessage(0);
  app->tray.remove();
  ShutdownBlockReasonDestroy(host.hwnd);
  return 0;
}

}  // namespace vexlo::fw::detail
