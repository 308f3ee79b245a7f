// Test helper: what Windows reads from vexlo.exe and its windows.
//   window_facts manifest <exe>    prints the manifest resource the loader reads at start (exit 1: none)
//   window_facts window <title>    waits up to 20 s for the program's window with that title and prints
//                                 "exstyle=0x… dpi_awareness=<n> visible=<0|1>" (exit 1: it never appears)
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int print_manifest(const wchar_t* exe) {
  HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return 1;
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return 1;
  std::fwrite(data, 1, SizeofResource(module, found), stdout);
  return 0;
}

int print_window(const wchar_t* title) {
  HWND window = nullptr;
  for (int attempt = 0; attempt < 200 && !window; ++attempt) {
    window = FindWindowW(L"VexloWindow", title);
    if (!window) Sleep(100);
  }
  if (!window) return 1;
  auto ex_style = static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  int awareness = GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window));
  std::printf("exstyle=0x%08lx dpi_awareness=%d visible=%d\n", ex_style, awareness, IsWindowVisible(window) ? 1 : 0);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  std::wstring what = argv[1];
  if (what == L"manifest") return print_manifest(argv[2]);
  if (what == L"window") return print_window(argv[2]);
  return 2;
}
