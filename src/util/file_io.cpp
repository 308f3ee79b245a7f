/*
 * Reads, appends and writes whole files through Win32 handles or POSIX descriptors, with one set
 * of functions for each platform. Writing goes in a loop because the system may take fewer bytes
 * than it was offered. The reader opens first and then checks type and size on the open handle, so
 * that the checks and the reads concern the same file even if the path is replaced meanwhile.
 */
#include "util/file_io.hpp"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vexlo {

#ifdef _WIN32

namespace {

// WriteFile counts in a DWORD, so a longer text goes out in pieces of at most 1 GiB. A success
// that wrote nothing counts as a failure, else the loop would never end.
bool write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool append_file(const std::filesystem::path& file, std::string_view bytes) {
  // With append access alone, the system puts the bytes at the end of the file, so no seek is
  // needed.
  HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool ok = write_all(handle, bytes);
  CloseHandle(handle);
  return ok;
}

ReadOutcome read_regular_file(const std::filesystem::path& file, std::int64_t max_bytes, std::string& text) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ReadOutcome::Unreadable;
  ReadOutcome outcome = ReadOutcome::Text;
  LARGE_INTEGER size{};
  // Pipes and consoles are turned away here, before a ReadFile could wait on them.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
    outcome = ReadOutcome::Unreadable;
  } else if (size.QuadPart > max_bytes) {
    outcome = ReadOutcome::TooLarge;
  }
  char buffer[16384];
  while (outcome == ReadOutcome::Text) {
    DWORD n = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
      outcome = ReadOutcome::Unreadable;
    } else if (n == 0) {
      break;
    } else {
      text.append(buffer, n);
      // The file may have grown since its size was asked, so the limit is checked again after each
      // piece. The count includes what the caller left in `text`, which can end up to one buffer
      // over the limit.
      if (static_cast<std::int64_t>(text.size()) > max_bytes) outcome = ReadOutcome::TooLarge;
    }
  }
  CloseHandle(handle);
  return outcome;
}

std::error_code write_file_durably(const std::filesystem::path& file, std::string_view bytes) {
  // Share mode 0 keeps others from opening the file until the handle is closed.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {static_cast<int>(GetLastError()), std::system_category()};
  std::error_code error;
  if (!write_all(handle, bytes) || !FlushFileBuffers(handle)) error = {static_cast<int>(GetLastError()), std::system_category()};
  // A failing close is reported only when nothing failed before it, so the first cause is kept.
  if (!CloseHandle(handle) && !error) error = {static_cast<int>(GetLastError()), std::system_category()};
  return error;
}

void write_stderr(std::string_view bytes) {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  // A program without a console may have no such handle; the bytes are dropped then.
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) (void)write_all(handle, bytes);
}

#else

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal that came before any byte was written is no failure; the same bytes are offered
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool append_file(const std::filesystem::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes);
  ::close(fd);
  return ok;
}

ReadOutcome read_regular_file(const std::filesystem::path& file, std::int64_t max_bytes, std::string& text) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the S_ISREG
  // check then refuses. Reads of regular files are not changed by it.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ReadOutcome::Unreadable;
  ReadOutcome outcome = ReadOutcome::Text;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    outcome = ReadOutcome::Unreadable;
  } else if (info.st_size > max_bytes) {
    outcome = ReadOutcome::TooLarge;
  }
  char buffer[16384];
  while (outcome == ReadOutcome::Text) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      outcome = ReadOutcome::Unreadable;
    } else if (n == 0) {
      break;
    } else {
      text.append(buffer, static_cast<std::size_t>(n));
      if (static_cast<std::int64_t>(text.size()) > max_bytes) outcome = ReadOutcome::TooLarge;
    }
  }
  ::close(fd);
  return outcome;
}

std::error_code write_file_durably(const std::filesystem::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::system_category()};
  std::error_code error;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero sets no errno, so EIO is reported for it.
      error = {n < 0 ? errno : EIO, std::system_category()};
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The flush is skipped after a failed write, whose error must not be replaced.
  if (!error && ::fsync(fd) != 0) error = {errno, std::system_category()};
  if (::close(fd) != 0 && !error) error = {errno, std::system_category()};
  return error;
}

void write_stderr(std::string_view bytes) { (void)write_all(STDERR_FILENO, bytes); }

#endif

}  // namespace vexlo
