/*
 * Puts an entry on the system clipboard as text, rich text, an image or files, and later clears
 * sensitive content. write_clipboard_item first reads the copy it is about to replace, then passes
 * that copy's sequence number to the writer for the type. A writer that finds a newer copy reports
 * kClipboardMovedOn, and the read and write are repeated. A successful write leaves its own
 * sequence number in the self-write guard and, when sensitive, in a mark that must still match
 * before anything is cleared. Both are shared state under locks.
 */
#include "clipboard/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "clipboard/clipboard_access.hpp"
#include "clipboard/files_content.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/image_data_url.hpp"
#include "clipboard/monitor.hpp"
#include "clipboard/reader.hpp"
#include "clipboard/rich_text.hpp"
#include "framework/threads.hpp"
#include "media/image.hpp"
#include "platform/clipboard.hpp"
#include "platform/windows.hpp"

namespace vexlo {

namespace {

using namespace std::chrono_literals;

std::string business(std::string_view text) { return "BusinessError: " + std::string(text); }

// Who keeps the clipboard open, for the log line of a write that could not wait any longer.
std::string describe_clipboard_holder() {
  // A program that opened the clipboard without a window, as clear_sensitive_clipboard does here,
  // leaves no window to name.
  const platform::Hwnd window = platform::open_clipboard_window();
  if (window == 0) return "占用者未知（未关联窗口）";
  auto info = platform::window_info(window);
  if (!info) return fmt::format("窗口 {:#x}", window);
  return fmt::format("窗口 {:#x}（进程 {}，标题 \"{}\"）", window, info->pid, info->title);
}

// Gives 0 when there is no live main window; the text, rich and file writers refuse such an owner
// before opening the clipboard.
platform::Hwnd main_window_handle(const fw::AppHandle& app) {
  auto main = app.get_window("main");
  return main && main->alive() ? main->native_handle() : 0;
}

// A write refused because another program's copy came in after the writer looked.
bool moved_on(const std::expected<std::uint32_t, std::string>& written) {
  return !written && written.error() == kClipboardMovedOn;
}

// An "html" or "rtf" entry: its own format, then a plain-text companion when that is not empty.
std::expected<std::uint32_t, std::string> write_rich(std::string_view format_name, ClipboardBytes data,
                                                     const std::string& plain, platform::Hwnd owner,
                                                     std::string_view failure, std::optional<std::uint32_t> replaces) {
  std::uint32_t format = platform::register_clipboard_format(format_name);
  if (format == 0) return std::unexpected(business(failure));
  std::vector<FormatBlock> blocks{{format, std::move(data)}};
  if (!plain.empty()) blocks.push_back({platform::kCfUnicodeText, to_wide_nul(plain)});
  auto sequence = set_clipboard_formats(std::move(blocks), owner, replaces);
  // The moved-on error has to pass unchanged, because write_clipboard_item compares its text to
  // decide on another attempt. Every other error is replaced by the message for the user.
  if (!sequence && !moved_on(sequence)) return std::unexpected(business(failure));
  return sequence;
}

std::expected<std::uint32_t, std::string> write_files(const std::string& content, platform::Hwnd owner,
                                                      std::optional<std::uint32_t> replaces) {
  auto files = parse_files_content(content);
  if (!files) return std::unexpected(business("文件条目数据损坏，无法粘贴"));
  const std::string failure = business("当前环境无法把文件写入剪贴板");
  // One invalid path rejects the whole entry, and this happens before the clipboard is opened, so
  // its present content survives.
  if (files->paths.empty() || files->paths.size() > kMaxFilesPaths ||
      !std::all_of(files->paths.begin(), files->paths.end(), is_valid_entry_path))
    return std::unexpected(failure);
  // Both blocks are built before the opening, which keeps the time the clipboard is held short.
  ClipboardBytes drop = hdrop_block(files->paths);
  ClipboardBytes effect = drop_effect_block(files->cut);
  std::uint32_t effect_format = platform::register_clipboard_format("Preferred DropEffect");
  if (effect_format == 0 || owner == 0 || !open_clipboard_with_retry(owner)) return std::unexpected(failure);
  // Checked with the clipboard open, when no other program can change it, and before it is
  // emptied.
  if (!clipboard_still_at(replaces)) return std::unexpected(std::string(kClipboardMovedOn));
  if (!platform::empty_clipboard() || !platform::set_clipboard_data(platform::kCfHdrop, std::move(drop))) {
    platform::close_clipboard();
    return std::unexpected(failure);
  }
  // Only the file list is essential: it is already placed here, so a missing effect is logged and
  // the write still counts as done.
  if (!platform::set_clipboard_data(effect_format, std::move(effect)))
    write_log(LogLevel::Warn, "[clipboard] 写入 Preferred DropEffect 失败，剪切语义可能丢失");
  // Read before closing: another program's copy right after the close must not pass for ours.
  std::uint32_t sequence = platform::clipboard_sequence_number();
  platform::close_clipboard();
  return sequence;
}

std::expected<std::uint32_t, std::string> write_image(const std::string& content, platform::Hwnd owner,
                                                      std::optional<std::uint32_t> replaces) {
  const std::string damaged = business("图片数据损坏或为空，无法写入剪贴板");
  auto bytes = decode_image_data_url(content);
  if (!bytes) return std::unexpected(damaged);
  auto image = decode_image_limited(*bytes);
  // Widened to 64 bits before multiplying, so that huge dimensions cannot wrap to a small count:
  // 65536 x 65536 would give 0 in 32-bit arithmetic.
  if (!image || static_cast<std::uint64_t>(image->width) * image->height > kMaxClipboardImagePixels)
    return std::unexpected(damaged);
  DecodedImage rgba = to_rgba8(*image);
  // Four bytes per pixel are required exactly; an image of 2 x 3 must hold 24.
  if (rgba.pixels.size() != static_cast<std::size_t>(rgba.width) * rgba.height * 4) return std::unexpected(damaged);
  std::string last_error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt) std::this_thread::sleep_for(10ms);
    auto sequence = set_clipboard_image(rgba.width, rgba.height, rgba.pixels, owner, replaces);
    // A newer copy is not retried here, since the same expected sequence number would be refused
    // again; the caller has to read the clipboard anew first.
    if (sequence || moved_on(sequence)) return sequence;
    last_error = sequence.error();
    if (owner != 0 && last_error == kClipboardOpenFailed) break;  // it waited its second already
  }
  return std::unexpected(fmt::format("写入图片到剪贴板失败: {}", last_error));
}

// One text write; `open_failed` tells a clipboard another program kept open from the other failures.
std::expected<std::uint32_t, std::string> write_text_once(const std::string& content, platform::Hwnd owner,
                                                          bool sensitive, std::optional<std::uint32_t> replaces,
                                                          bool& open_failed) {
  const std::string failure = "写入文本到剪贴板失败";
  std::uint32_t marker = 0;
  if (sensitive) {
    marker = platform::register_clipboard_format(kMonitorExclusionFormat);
    // Without the marker format, sensitive text is not written at all, and the clipboard keeps
    // what it had.
    if (marker == 0) return std::unexpected(failure);
  }
  ClipboardBytes text = to_wide_nul(content);
  if (owner == 0) return std::unexpected(failure);
  if (!open_clipboard_with_retry(owner)) {
    open_failed = true;
    return std::unexpected(failure);
  }
  if (!clipboard_still_at(replaces)) return std::unexpected(std::string(kClipboardMovedOn));
  bool ok = platform::empty_clipboard();
  // The marker goes in ahead of the text, and if it is refused the text is not placed either.
  if (ok && sensitive) ok = platform::set_clipboard_data(marker, ClipboardBytes{1});
  if (ok) ok = platform::set_clipboard_data(platform::kCfUnicodeText, std::move(text));
  // Read while the clipboard is still open, so that the number belongs to this write and not to a
  // copy made right after the close.
  std::uint32_t sequence = ok ? platform::clipboard_sequence_number() : 0;
  platform::close_clipboard();
  if (!ok) return std::unexpected(failure);
  return sequence;
}

std::expected<std::uint32_t, std::string> write_text_with_retries(const std::string& content, platform::Hwnd owner,
                                                                  bool sensitive, std::optional<std::uint32_t> replaces) {
  // A default result would read as success with number 0, but the first pass always overwrites it.
  std::expected<std::uint32_t, std::string> result;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt) std::this_thread::sleep_for(10ms);
    bool open_failed = false;
    result = write_text_once(content, owner, sensitive, replaces, open_failed);
    // The open waited its second already: another program keeps the clipboard, trying again only adds to it.
    if (result || moved_on(result) || open_failed) break;
  }
  return result;
}

void clear_sensitive_later(fw::AppHandle app, std::uint32_t sequence) {
  std::this_thread::sleep_for(kSensitiveClearDelay);
  // Passing this write's own number keeps the thread from clearing a later sensitive write, which
  // has its own mark and its own delay.
  if (auto state = app.try_state<AppState>()) clear_sensitive_clipboard(*state, true, sequence);
}

}  // namespace

bool open_clipboard_with_retry(platform::Hwnd owner) {
  // The user asked for this write: worth about a second of waiting, as the system's own clipboard service,
  // office programs and remote-desktop sessions keep the clipboard open longer than a few milliseconds.
  static constexpr std::chrono::milliseconds kBackOff[] = {5ms, 10ms, 20ms, 40ms, 80ms, 160ms, 250ms, 250ms, 250ms};
  if (platform::open_clipboard(owner)) return true;
  // Ten tries in all, one at once and one after each pause. The pauses add up to 5 + 10 + 20 + 40
  // + 80 + 160 + 3 x 250 = 1065 ms, which blocks the calling thread.
  for (auto pause : kBackOff) {
    std::this_thread::sleep_for(pause);
    if (platform::open_clipboard(owner)) return true;
  }
  write_log(LogLevel::Warn, "[clipboard] 剪贴板被占用，打开失败: " + describe_clipboard_holder());
  return false;
}

std::expected<std::uint32_t, std::string> write_clipboard_text(const std::string& content, platform::Hwnd owner,
                                                               bool sensitive, std::optional<std::uint32_t> replaces) {
  bool open_failed = false;
  // A single write without the retries of write_text_with_retries; why it failed to open is not
  // passed on.
  return write_text_once(content, owner, sensitive, replaces, open_failed);
}

std::expected<std::uint32_t, std::string> set_clipboard_formats(std::vector<FormatBlock> blocks, platform::Hwnd owner,
                                                                std::optional<std::uint32_t> replaces) {
  // The error text is left empty on ordinary failures, for the caller to put its own message in;
  // only the moved-on error carries a meaning.
  if (blocks.empty() || owner == 0 || !open_clipboard_with_retry(owner)) return std::unexpected(std::string());
  if (!clipboard_still_at(replaces)) return std::unexpected(std::string(kClipboardMovedOn));
  if (!platform::empty_clipboard()) {
    platform::close_clipboard();
    return std::unexpected(std::string());
  }
  bool any = false;
  // Blocks are placed in the order given, and one success is enough: if HTML is accepted and the
  // plain text refused, the write still returns a sequence number. Only when every block is
  // refused does it fail, and by then the old content is gone.
  for (FormatBlock& block : blocks) {
    if (platform::set_clipboard_data(block.format, std::move(block.data))) {
      any = true;
    } else {
      write_log(LogLevel::Warn, fmt::format("[clipboard] 写入格式 {} 失败（此前格式已生效）", block.format));
    }
  }
  // Read before closing: another program's copy right after the close must not pass for ours.
  std::uint32_t sequence = platform::clipboard_sequence_number();
  platform::close_clipboard();
  if (!any) return std::unexpected(std::string());
  return sequence;
}

std::expected<void, std::string> write_clipboard_item(const fw::AppHandle& app, const std::string& content,
                                                      const std::optional<std::string>& content_type,
                                                      bool sensitive) {
  auto state = app.state<AppState>();
  const platform::Hwnd owner = main_window_handle(app);
  // A missing type counts as text, and so does any type not named in the branches below.
  const std::string type = content_type.value_or("text");
  // Other programs' copies that this write replaces before the monitor read them: recorded after it,
  // so that the user's last copy reaches the history whenever the program writes.
  std::vector<ReplacedCopy> replaced;
  std::expected<std::uint32_t, std::string> sequence;
  {
    // Held from the read of the old copy until the new sequence number is stored, so that nobody
    // else taking this lock sees the write without its number.
    auto guard = state->self_write_guard.lock();
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
      ReplacedCopy copy = read_copy_before_write(*state, *guard);
      // The last attempt writes over whatever came in meanwhile: a clipboard that never rests still
      // gets the write.
      const auto replaces = attempt + 1 < kReplaceAttempts ? std::optional(copy.sequence) : std::nullopt;
      // Moved only after its sequence number has been taken above. Each attempt can add a copy, so
      // several may be waiting when the loop ends.
      if (copy.content) replaced.push_back(std::move(copy));
      if (type == "rtf") {
        sequence = write_rich("Rich Text Format", rtf_format_block(content), rtf_to_plain_text(content), owner,
                              "写入 RTF 到剪贴板失败", replaces);
      } else if (type == "html") {
        sequence = write_rich("HTML Format", html_format_block(content), html_to_plain_text(content), owner,
                              "写入富文本到剪贴板失败", replaces);
      } else if (type == "image") {
        sequence = write_image(content, owner, replaces);
      } else if (type == "files") {
        sequence = write_files(content, owner, replaces);
      } else {
        sequence = write_text_with_retries(content, owner, sensitive, replaces);
      }
      // Only a newer copy leads to another round; success and all other failures end the loop.
      if (!moved_on(sequence)) break;
    }
    if (sequence) {
      guard->active = true;
      guard->expires_at = now_unix_ms() + kSelfWriteGuardMs;
      guard->seq = *sequence;
      // Locked after the self-write guard, the same order as in clear_sensitive_clipboard;
      // reversing it in one place could deadlock the two.
      auto mark = state->sensitive_clipboard.lock();
      // An ordinary write removes the mark, so a clearing still pending from an earlier sensitive
      // write finds nothing to do.
      mark->sequence = sensitive ? std::optional<std::uint32_t>(*sequence) : std::nullopt;
    }
  }
  // Runs once the guard is released, and before the error return, so that copies read on the way
  // are recorded even if the write failed.
  for (ReplacedCopy& copy : replaced) record_replaced_copy(app, copy);
  if (!sequence) return std::unexpected(sequence.error());
  if (sensitive) {
    // The write has succeeded; a thread that cannot start only loses the later clearing.
    (void)fw::spawn_named_thread("", [app, seq = *sequence] { clear_sensitive_later(app, seq); });
  }
  return {};
}

void clear_sensitive_clipboard(AppState& state, bool only_if_sequence, std::uint32_t sequence) {
  auto guard = state.self_write_guard.lock();
  auto mark = state.sensitive_clipboard.lock();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt) std::this_thread::sleep_for(10ms);
    std::uint32_t current = platform::clipboard_sequence_number();
    if (!mark->sequence) return;
    if (only_if_sequence && *mark->sequence != sequence) return;
    // Something has been written since the sensitive content, so that content is no longer there;
    // the stale mark is dropped and the newer content stays.
    if (*mark->sequence != current) {
      mark->sequence.reset();
      return;
    }
    // Emptying places no data, so no owner window is needed. There is one try per round, with both
    // locks held through the short pauses.
    if (!platform::open_clipboard(0)) continue;
    // The number is compared again because another program may have copied between the first
    // reading and the opening. In that case nothing is emptied, and the next round sees the new
    // number and drops the mark.
    bool emptied = platform::clipboard_sequence_number() == current && platform::empty_clipboard();
    // The clipboard is closed again on every path, whether or not it could be emptied.
    platform::close_clipboard();
    if (emptied) {
      mark->sequence.reset();
      return;
    }
  }
  // The mark stays set here, so a later call can still clear the content while the sequence number
  // is unchanged.
  write_log(LogLevel::Warn, "[clipboard] 剪贴板被占用，未能清理敏感内容");
}

}  // namespace vexlo
