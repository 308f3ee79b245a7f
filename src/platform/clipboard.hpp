#pragma once
// The system clipboard with Win32 semantics: one clipboard for the desktop, opened by one thread at a
// time, formats by numeric id (standard ids and registered names from 0xC000 up), a sequence number
// that moves on every EmptyClipboard and SetClipboardData (never on open, read or close), and format
// listeners that hear WM_CLIPBOARDUPDATE when a session that changed the clipboard closes.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows.hpp"

namespace vexlo::platform {

inline constexpr std::uint32_t kCfUnicodeText = 13;
inline constexpr std::uint32_t kCfHdrop = 15;
inline constexpr std::uint32_t kCfDibV5 = 17;

// GetClipboardSequenceNumber.
std::uint32_t clipboard_sequence_number();
// OpenClipboard with an owner window (0 for none). False while another thread or program has it open.
bool open_clipboard(Hwnd owner);
// GetOpenClipboardWindow: the window the clipboard is open with now; 0 when it is not open or was opened
// without a window.
Hwnd open_clipboard_window();
// CloseClipboard; false when the calling thread does not have it open.
bool close_clipboard();
// EmptyClipboard; needs the clipboard opened by the calling thread.
bool empty_clipboard();
// CountClipboardFormats (no need to open).
int count_clipboard_formats();
// EnumClipboardFormats: the formats on the clipboard in the order they were set; needs the clipboard
// opened by the calling thread (none otherwise).
std::vector<std::uint32_t> clipboard_formats();
// GetClipboardData + GlobalLock/GlobalSize: a copy of the data block; none when the format is absent
// or the clipboard is not open by the calling thread.
std::optional<std::vector<std::uint8_t>> get_clipboard_data(std::uint32_t format);
// The same copy made into `out`, whose memory is used again when it is large enough: a picture of tens
// of megabytes read into the memory of the last one does not wait for fresh pages. False (and `out`
// empty) when the format is absent or the clipboard is not open by the calling thread.
bool get_clipboard_data_into(std::uint32_t format, std::vector<std::uint8_t>& out);
// GetClipboardData + GlobalLock: `read` sees the data block where the clipboard holds it, uncopied; it
// must not keep the bytes, which stay valid only while the calling thread keeps the clipboard open.
// False (and `read` not called) when the format is absent or the clipboard is not open by the caller.
bool read_clipboard_data_in_place(std::uint32_t format, const std::function<void(std::span<const std::uint8_t>)>& read);
// SetClipboardData: the system takes the block; needs the clipboard open by the calling thread.
bool set_clipboard_data(std::uint32_t format, std::vector<std::uint8_t> block);
// RegisterClipboardFormatW: the same id for the same name (letter case ignored) within a run, from
// 0xC000 up (a standard name such as "CF_TEXT" is just another name here); 0 on failure.
std::uint32_t register_clipboard_format(std::string_view name);
// The name of a standard ("CF_UNICODETEXT") or registered format; none for an unknown id.
std::optional<std::string> clipboard_format_name(std::uint32_t format);

// DragQueryFileW over the bytes of a CF_HDROP block: the number of file names, and one name as
// UTF-16 units (none for an index past the end or a damaged block).
std::uint32_t drag_query_file_count(std::span<const std::uint8_t> hdrop);
std::optional<std::u16string> drag_query_file(std::span<const std::uint8_t> hdrop, std::uint32_t index);

// AddClipboardFormatListener / RemoveClipboardFormatListener for a window made with
// create_message_window (input.hpp); the error is the system's message.
std::expected<void, std::string> add_clipboard_format_listener(Hwnd hwnd);
bool remove_clipboard_format_listener(Hwnd hwnd);

}  // namespace vexlo::platform
