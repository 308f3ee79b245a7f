#include "platform/clipboard.hpp"

#include <cstring>
#include <map>

#include "platform/win32/system_error.hpp"
#include "platform/win32/wide.hpp"

#include <shellapi.h>

namespace vexlo::platform {

using win32::to_wide;

namespace {

const std::map<std::uint32_t, std::string>& standard_names() {
  static const std::map<std::uint32_t, std::string> names = {
      {CF_TEXT, "CF_TEXT"},     {CF_BITMAP, "CF_BITMAP"},         {CF_OEMTEXT, "CF_OEMTEXT"},
      {CF_DIB, "CF_DIB"},       {CF_UNICODETEXT, "CF_UNICODETEXT"}, {CF_HDROP, "CF_HDROP"},
      {CF_LOCALE, "CF_LOCALE"}, {CF_DIBV5, "CF_DIBV5"},
  };
  return names;
}

// A movable global block holding a copy of the bytes (and `padding` zero bytes after them).
HGLOBAL global_copy(std::span<const std::uint8_t> bytes, std::size_t padding = 0) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + padding);
  if (!block) return nullptr;
  if (bytes.size() + padding > 0) {
    auto* target = static_cast<std::uint8_t*>(GlobalLock(block));
    if (!target) {
      GlobalFree(block);
      return nullptr;
    }
    if (!bytes.empty()) std::memcpy(target, bytes.data(), bytes.size());
    std::memset(target + bytes.size(), 0, padding);
    GlobalUnlock(block);
  }
  return block;
}

// DragQueryFileW reads the names from DROPFILES.pFiles up to the list's double terminator: a block
// whose offset points outside it is refused, and the copy handed to the call ends in zeros so a list
// missing its terminator stops inside the copy.
struct DropCopy {
  HGLOBAL block = nullptr;
  explicit DropCopy(std::span<const std::uint8_t> hdrop) {
    constexpr std::size_t kHeaderSize = 20;  // sizeof(DROPFILES)
    if (hdrop.size() < kHeaderSize) return;
    std::uint32_t names_at = 0;  // DROPFILES.pFiles
    std::memcpy(&names_at, hdrop.data(), sizeof names_at);
    if (names_at < kHeaderSize || names_at > hdrop.size()) return;
    block = global_copy(hdrop, 4);
  }
  ~DropCopy() {
    if (block) GlobalFree(block);
  }
  HDROP handle() const { return static_cast<HDROP>(block); }
};

}  // namespace

std::uint32_t clipboard_sequence_number() { return GetClipboardSequenceNumber(); }

bool open_clipboard(Hwnd owner) { return OpenClipboard(reinterpret_cast<HWND>(owner)) != FALSE; }

Hwnd open_clipboard_window() { return reinterpret_cast<Hwnd>(GetOpenClipboardWindow()); }

bool close_clipboard() { return CloseClipboard() != FALSE; }

bool empty_clipboard() { return EmptyClipboard() != FALSE; }

int count_clipboard_formats() { return CountClipboardFormats(); }

std::vector<std::uint32_t> clipboard_formats() {
  std::vector<std::uint32_t> ids;
  for (UINT id = EnumClipboardFormats(0); id != 0; id = EnumClipboardFormats(id)) ids.push_back(id);
  return ids;
}

std::optional<std::vector<std::uint8_t>> get_clipboard_data(std::uint32_t format) {
  std::vector<std::uint8_t> copy;
  if (!get_clipboard_data_into(format, copy)) return std::nullopt;
  return copy;
}

bool get_clipboard_data_into(std::uint32_t format, std::vector<std::uint8_t>& out) {
  out.clear();
  HANDLE data = GetClipboardData(format);
  if (!data) return false;
  // Handles that are not global memory blocks (CF_BITMAP and the like) have no bytes to copy.
  SIZE_T size = GlobalSize(data);
  if (size == 0) return true;
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(data));
  if (!bytes) return false;
  out.assign(bytes, bytes + size);
  GlobalUnlock(data);
  return true;
}

bool read_clipboard_data_in_place(std::uint32_t format, const std::function<void(std::span<const std::uint8_t>)>& read) {
  HANDLE data = GetClipboardData(format);
  if (!data) return false;
  SIZE_T size = GlobalSize(data);
  if (size == 0) {
    read({});
    return true;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(data));
  if (!bytes) return false;
  struct Unlock {
    HANDLE data;
    ~Unlock() { GlobalUnlock(data); }
  } unlock{data};
  read(std::span(bytes, size));
  return true;
}

bool set_clipboard_data(std::uint32_t format, std::vector<std::uint8_t> block) {
  HGLOBAL global = global_copy(block);
  if (!global) return false;
  if (!SetClipboardData(format, global)) {
    GlobalFree(global);
    return false;
  }
  return true;
}

std::uint32_t register_clipboard_format(std::string_view name) {
  if (name.empty()) return 0;
  return RegisterClipboardFormatW(to_wide(name).c_str());
}

std::optional<std::string> clipboard_format_name(std::uint32_t format) {
  if (auto it = standard_names().find(format); it != standard_names().end()) return it->second;
  wchar_t name[256];
  int length = GetClipboardFormatNameW(format, name, static_cast<int>(std::size(name)));
  if (length <= 0) return std::nullopt;
  return win32::from_wide(std::wstring_view(name, static_cast<std::size_t>(length)));
}

std::uint32_t drag_query_file_count(std::span<const std::uint8_t> hdrop) {
  DropCopy copy(hdrop);
  if (!copy.block) return 0;
  return DragQueryFileW(copy.handle(), 0xFFFFFFFF, nullptr, 0);
}

std::optional<std::u16string> drag_query_file(std::span<const std::uint8_t> hdrop, std::uint32_t index) {
  DropCopy copy(hdrop);
  if (!copy.block || index >= DragQueryFileW(copy.handle(), 0xFFFFFFFF, nullptr, 0)) return std::nullopt;
  UINT length = DragQueryFileW(copy.handle(), index, nullptr, 0);
  std::wstring name(length + 1, L'\0');
  UINT copied = DragQueryFileW(copy.handle(), index, name.data(), length + 1);
  name.resize(copied);
  return std::u16string(name.begin(), name.end());
}

std::expected<void, std::string> add_clipboard_format_listener(Hwnd hwnd) {
  if (!AddClipboardFormatListener(reinterpret_cast<HWND>(hwnd))) return std::unexpected(win32::last_error_text());
  return {};
}

bool remove_clipboard_format_listener(Hwnd hwnd) {
  return RemoveClipboardFormatListener(reinterpret_cast<HWND>(hwnd)) != FALSE;
}

}  // namespace vexlo::platform
