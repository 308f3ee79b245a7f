// Test helper: what the desktop sends to Vexlo's host window when the user uses its tray icon.
//   host_message menu <n>           the tray menu's entry n (0-based, separators counted) was chosen
//   host_message click left|right   a click on the tray icon (press and release)
//   host_message endsession logoff  the user logs off: WM_QUERYENDSESSION, then WM_ENDSESSION as its answer
//                                   allows (exit code 3 when the window asked to keep the session)
//   host_message endsession cancel  the log-off is asked for, then cancelled (another program blocked it):
//                                   WM_QUERYENDSESSION, then WM_ENDSESSION(FALSE)
// Waits up to 20 s for the window; exit code 1 when it never appears.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  HWND host = nullptr;
  for (int attempt = 0; attempt < 200 && !host; ++attempt) {
    host = FindWindowW(L"VexloHostWindow", nullptr);
    if (!host) Sleep(100);
  }
  if (!host) return 1;
  std::wstring what = argv[1];
  if (what == L"menu") {
    PostMessageW(host, WM_COMMAND, 1000 + std::wcstoul(argv[2], nullptr, 10), 0);
  } else if (what == L"click") {
    bool right = std::wstring(argv[2]) == L"right";
    PostMessageW(host, WM_APP + 2, 1, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN);
    PostMessageW(host, WM_APP + 2, 1, right ? WM_RBUTTONUP : WM_LBUTTONUP);
  } else if (what == L"endsession") {
    // Sent, not posted, as the system does: each waits for the window's answer.
    const bool cancel = std::wstring(argv[2]) == L"cancel";
    LRESULT allowed = SendMessageW(host, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    SendMessageW(host, WM_ENDSESSION, allowed && !cancel ? TRUE : FALSE, ENDSESSION_LOGOFF);
    if (!allowed) return 3;
  } else {
    return 2;
  }
  return 0;
}
