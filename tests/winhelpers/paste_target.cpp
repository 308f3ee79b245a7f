// Test helper: another Windows program the user pastes into. It shows a window with an edit box in the
// foreground, says "ready" on standard output, and once text arrives in the box (a paste) prints that
// text and ends with 0; after 30 seconds without text it ends with 1.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

HWND edit = nullptr;
constexpr UINT_PTR kPollTimer = 1;
constexpr int kPollMs = 100;
constexpr int kGiveUpMs = 30'000;
int waited_ms = 0;

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER && wparam == kPollTimer) {
    waited_ms += kPollMs;
    int length = GetWindowTextLengthW(edit);
    if (length > 0 || waited_ms >= kGiveUpMs) {
      std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
      GetWindowTextW(edit, text.data(), length + 1);
      text.resize(static_cast<std::size_t>(length));
      int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, nullptr, 0, nullptr, nullptr);
      std::string utf8(static_cast<std::size_t>(bytes), '\0');
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, utf8.data(), bytes, nullptr, nullptr);
      std::printf("pasted: %s\n", utf8.c_str());
      std::fflush(stdout);
      PostQuitMessage(length > 0 ? 0 : 1);
    }
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(1);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

int wmain() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"VexloPasteTarget";
  if (!RegisterClassW(&window_class)) return 2;
  HWND hwnd = CreateWindowExW(0, L"VexloPasteTarget", L"paste target", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100,
                              400, 200, nullptr, nullptr, instance, nullptr);
  if (!hwnd) return 2;
  edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 10, 360, 24,
                         hwnd, nullptr, instance, nullptr);
  if (!edit) return 2;
  SetForegroundWindow(hwnd);
  SetFocus(edit);
  SetTimer(hwnd, kPollTimer, kPollMs, nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
