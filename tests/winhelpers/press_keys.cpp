// Test helper: the user presses a key combination, as SendInput delivers it to the whole desktop.
//   press_keys <virtual key> …   keys as hexadecimal codes (12 56 = Alt+V): pressed in order, released
//                                in the reverse order
#include <windows.h>

#include <cwchar>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::vector<INPUT> inputs;
  for (int i = 1; i < argc; ++i) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(std::wcstoul(argv[i], nullptr, 16));
    inputs.push_back(input);
  }
  for (int i = argc - 1; i >= 1; --i) {
    INPUT input = inputs[static_cast<std::size_t>(i - 1)];
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
  UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  return sent == inputs.size() ? 0 : 1;
}
