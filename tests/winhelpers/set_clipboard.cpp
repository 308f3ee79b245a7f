// Test helper: another Windows program that copies a text (its first argument) to the clipboard.
#include <windows.h>

#include <cstring>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  std::size_t bytes = (std::wcslen(argv[1]) + 1) * sizeof(wchar_t);
  // The clipboard may be open in the program under test for a moment.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (OpenClipboard(nullptr)) {
      HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
      bool ok = memory != nullptr && EmptyClipboard();
      if (ok) {
        std::memcpy(GlobalLock(memory), argv[1], bytes);
        GlobalUnlock(memory);
        ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
      }
      if (!ok && memory) GlobalFree(memory);
      CloseClipboard();
      return ok ? 0 : 1;
    }
    Sleep(100);
  }
  return 1;
}
