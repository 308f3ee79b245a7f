// The services on the Windows desktop: the notification-area icon with its menu and balloons,
// RegisterHotKey, the file-save dialog and message boxes.
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app_inner.hpp"
#include "framework/shortcut_keys.hpp"
#include "framework/win32/host_window.hpp"
#include "platform/dpapi.hpp"
#include "platform/input.hpp"
#include "platform/message_box.hpp"
#include "platform/win32/wide.hpp"

namespace vexlo::fw::detail {
namespace {

using platform::win32::from_wide;
using platform::win32::to_wide;

// Copies into a fixed NOTIFYICONDATAW field, cut to fit with its terminating NUL.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], std::string_view text) {
  auto w = to_wide(text);
  std::size_t n = std::min(w.size(), N - 1);
  std::copy_n(w.data(), n, field);
  field[n] = L'\0';
}

HICON icon_from_png(const TrayIcon& icon) {
  if (icon.png.empty()) return nullptr;
  int size = GetSystemMetrics(SM_CXSMICON);
  // PNG data is a valid icon resource since Windows Vista.
  return CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(icon.png.data())),
                                  static_cast<DWORD>(icon.png.size()), TRUE, 0x00030000, size, size,
                                  LR_DEFAULTCOLOR);
}

NOTIFYICONDATAW icon_data(const HostWindow& host) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = host.hwnd;
  data.uID = kTrayIconId;
  return data;
}

SaveDialogAnswer show_save_dialog(const SaveDialogOptions& options);

class Win32Shell : public DesktopShell {
 public:
  explicit Win32Shell(std::shared_ptr<HostWindow> host) : host_(std::move(host)) {}

  void show_tray(const TrayConfig& config, bool visible) override {
    {
      std::lock_guard lock(host_->tray_mutex);
      bool icon_changed = !host_->tray || !host_->tray->icon != !config.icon ||
                          (config.icon && host_->tray->icon->png != config.icon->png);
      if (icon_changed) {
        if (host_->tray_icon) DestroyIcon(host_->tray_icon);
        host_->tray_icon = config.icon ? icon_from_png(*config.icon) : nullptr;
      }
      host_->tray = config;
      host_->tray_visible = visible;
    }
    sync_tray_icon(*host_);
  }

  void remove_tray() override {
    {
      std::lock_guard lock(host_->tray_mutex);
      host_->tray.reset();
      host_->tray_visible = false;
    }
    sync_tray_icon(*host_);
  }

  std::expected<void, std::string> notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(host_->tray_mutex);
    if (!host_->tray_added) return std::unexpected("没有托盘图标，无法显示系统通知");
    auto data = icon_data(*host_);
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    copy_field(data.szInfoTitle, title);
    copy_field(data.szInfo, body);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return std::unexpected("系统通知显示失败");
    return {};
  }

  // On the UI thread, which owns the asking window: a dialog owned by a window of another thread would
  // join the two threads' input, and a worker thread has no message loop of its own to run it on. Queued
  // there, not sent: inside another thread's SendMessage the COM calls the dialog's shell extensions make
  // to other processes are refused. The answer is kept apart from the caller, who stops waiting when the
  // loop ends.
  SaveDialogAnswer save_file(const SaveDialogOptions& options) override {
    struct Answer {
      std::atomic<bool> done{false};
      SaveDialogAnswer chosen;
    };
    auto answer = std::make_shared<Answer>();
    auto app = host_->app.lock();
    if (!app) return {};
    // Asked for while the session ends (its pump runs queued tasks too): a dialog there would hold the
    // log-off up, and the user is leaving.
    app->handle().run_on_ui_and_wait([answer, options, host = host_] {
      answer->chosen = host->session_ending ? SaveDialogAnswer(std::unexpected(std::string(kSaveDialogSessionEnding)))
                                            : show_save_dialog(options);
      answer->done.store(true);
    });
    if (!answer->done.load()) return {};
    return answer->chosen;
  }

  void message(const std::string& title, const std::string& text) override {
    platform::message_box(title, text, platform::MessageBoxIcon::Information);
  }

  // The presses (and the releases that follow) reach the service through the hotkey dispatcher.
  std::expected<void, std::string> register_hotkey(const Shortcut& shortcut) override {
    auto vk = vk_for_shortcut_code(shortcut.code);
    if (!vk) return std::unexpected("no virtual key for " + shortcut.code);
    std::uint32_t modifiers = platform::kModNoRepeat | (shortcut.ctrl ? platform::kModControl : 0) |
                              (shortcut.alt ? platform::kModAlt : 0) | (shortcut.shift ? platform::kModShift : 0) |
                              (shortcut.super ? platform::kModWin : 0);
    auto id = platform::register_hotkey(modifiers, *vk);
    if (!id) return std::unexpected(id.error());
    std::lock_guard lock(hotkeys_mutex_);
    hotkeys_[*id] = shortcut;
    return {};
  }

  void unregister_hotkey(const Shortcut& shortcut) override {
    std::lock_guard lock(hotkeys_mutex_);
    for (auto it = hotkeys_.begin(); it != hotkeys_.end(); ++it) {
      if (it->second == shortcut) {
        platform::unregister_hotkey(it->first);
        hotkeys_.erase(it);
        return;
      }
    }
  }

 private:
  std::shared_ptr<HostWindow> host_;
  std::mutex hotkeys_mutex_;
  std::map<int, Shortcut> hotkeys_;  // platform hotkey id → shortcut
};

// One COM apartment for the dialog's thread, left as it was found.
struct ComScope {
  bool owned = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  ~ComScope() {
    if (owned) CoUninitialize();
  }
};

template <class T>
struct ComRelease {
  T* p = nullptr;
  ~ComRelease() {
    if (p) p->Release();
  }
};

// A failed dialog is an error with the system's text, never a cancel.
std::unexpected<std::string> dialog_error(HRESULT hr) {
  std::string text = platform::format_system_message(static_cast<std::uint32_t>(hr));
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::unexpected("保存对话框失败: " + (text.empty() ? std::string(code) : text));
}

SaveDialogAnswer show_save_dialog(const SaveDialogOptions& options) {
  ComScope com;
  ComRelease<IFileSaveDialog> dialog;
  if (HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                    reinterpret_cast<void**>(&dialog.p));
      FAILED(hr))
    return dialog_error(hr);
  if (!options.title.empty()) dialog.p->SetTitle(to_wide(options.title).c_str());
  if (!options.default_name.empty()) dialog.p->SetFileName(to_wide(options.default_name).c_str());
  std::vector<std::wstring> names, patterns;
  for (auto& [name, extensions] : options.filters) {
    std::wstring pattern;
    for (auto& ext : extensions) pattern += (pattern.empty() ? L"*." : L";*.") + to_wide(ext);
    names.push_back(to_wide(name));
    patterns.push_back(pattern);
  }
  std::vector<COMDLG_FILTERSPEC> specs;
  for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
  if (!specs.empty()) dialog.p->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  if (!options.filters.empty() && !options.filters.front().second.empty())
    dialog.p->SetDefaultExtension(to_wide(options.filters.front().second.front()).c_str());
  HWND owner = reinterpret_cast<HWND>(options.owner);
  if (HRESULT hr = dialog.p->Show(IsWindow(owner) ? owner : nullptr); hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    return std::optional<std::string>();
  } else if (FAILED(hr)) {
    return dialog_error(hr);
  }
  ComRelease<IShellItem> item;
  if (HRESULT hr = dialog.p->GetResult(&item.p); FAILED(hr)) return dialog_error(hr);
  PWSTR path = nullptr;
  if (FAILED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &path)))
    return std::unexpected(std::string(kDialogAnswerNotALocalPath));
  std::string chosen = from_wide(path);
  CoTaskMemFree(path);
  return std::optional<std::string>(std::move(chosen));
}

}  // namespace

DesktopShellPtr make_desktop_shell(std::shared_ptr<HostWindow> host) {
  return std::make_shared<Win32Shell>(std::move(host));
}

void sync_tray_icon(HostWindow& host) {
  std::lock_guard lock(host.tray_mutex);
  auto data = icon_data(host);
  if (!host.tray || !host.tray_visible) {
    if (host.tray_added) Shell_NotifyIconW(NIM_DELETE, &data);
    host.tray_added = false;
    return;
  }
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = host.tray_icon ? host.tray_icon : LoadIconW(nullptr, IDI_APPLICATION);
  copy_field(data.szTip, host.tray->tooltip);
  if (host.tray_added && Shell_NotifyIconW(NIM_MODIFY, &data)) return;
  host.tray_added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

// The notification area reports the mouse message itself in lParam (the icon's default version).
LRESULT handle_tray_message(HostWindow& host, LPARAM lparam) {
  auto app = host.app.lock();
  if (!app) return 0;
  std::optional<TrayEvent> event;
  switch (LOWORD(lparam)) {
    case WM_LBUTTONDOWN: event = TrayEvent{TrayClick::Left, TrayButtonState::Down}; break;
    case WM_LBUTTONUP: event = TrayEvent{TrayClick::Left, TrayButtonState::Up}; break;
    case WM_RBUTTONDOWN: event = TrayEvent{TrayClick::Right, TrayButtonState::Down}; break;
    case WM_RBUTTONUP: event = TrayEvent{TrayClick::Right, TrayButtonState::Up}; break;
    case WM_MBUTTONDOWN: event = TrayEvent{TrayClick::Middle, TrayButtonState::Down}; break;
    case WM_MBUTTONUP: event = TrayEvent{TrayClick::Middle, TrayButtonState::Up}; break;
    case WM_LBUTTONDBLCLK: event = TrayEvent{TrayClick::Double, TrayButtonState::Up}; break;
    default: return 0;
  }
  (void)app->tray.button_event(*event);
  bool menu_on_left = false;
  {
    std::lock_guard lock(host.tray_mutex);
    menu_on_left = host.tray && host.tray->menu_on_left_click;
  }
  if (event->state == TrayButtonState::Up &&
      (event->button == TrayClick::Right || (event->button == TrayClick::Left && menu_on_left)))
    show_tray_menu(host);
  return 0;
}

void show_tray_menu(HostWindow& host) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  {
    std::lock_guard lock(host.tray_mutex);
    if (!host.tray) {
      DestroyMenu(menu);
      return;
    }
    UINT command = kFirstMenuCommand;
    for (auto& item : host.tray->items) {
      if (item.separator)
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      else
        AppendMenuW(menu, MF_STRING | (item.enabled ? 0 : MF_GRAYED), command, to_wide(item.text).c_str());
      ++command;
    }
  }
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(host.hwnd);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, host.hwnd, nullptr);
  PostMessageW(host.hwnd, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

void handle_menu_command(HostWindow& host, UINT command) {
  auto app = host.app.lock();
  if (!app || command < kFirstMenuCommand) return;
  std::string id;
  {
    std::lock_guard lock(host.tray_mutex);
    std::size_t index = command - kFirstMenuCommand;
    if (!host.tray || index >= host.tray->items.size() || host.tray->items[index].separator) return;
    id = host.tray->items[index].id;
  }
  (void)app->tray.click_item(id);
}


}  // namespace vexlo::fw::detail
