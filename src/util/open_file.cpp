/*
 * Reads a regular file at chosen offsets or fills a new one in sequence, through Win32 handles or
 * POSIX descriptors behind the same methods. open_regular and create_new hand the native handle to
 * an OpenFile, its single owner: a move leaves kClosed behind, and assignment and the destructor
 * release through close(). read_at passes its offset with each system call, so no read depends on
 * the one before, while write goes on from where the last one stopped. The size is taken once at
 * opening and stays 0 for a new file, however much is written.
 */
#include "util/open_file.hpp"

#include <new>
#include <stdexcept>
#include <utility>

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

OpenFile::OpenFile(OpenFile&& other) noexcept
    : native_(std::exchange(other.native_, kClosed)), size_(other.size_) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  // Without this test a self-move would close the handle it is meant to keep.
  if (this != &other) {
    (void)close();
    native_ = std::exchange(other.native_, kClosed);
    size_ = other.size_;
  }
  return *this;
}

// A failed close goes unseen here; a writer that must know calls close() first.
OpenFile::~OpenFile() { (void)close(); }

namespace {

// Turns a length too large to hold into false instead of an exception.
bool make_room(std::string& out, std::size_t length) {
  try {
    out.resize(length);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace

#ifdef _WIN32

namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace

std::expected<OpenFile, std::error_code> OpenFile::open_regular(const std::filesystem::path& file) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  // Owned from here on, so each refusal below closes the handle, after its error code has been
  // read.
  OpenFile opened(handle, 0);
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (!GetFileSizeEx(handle, &size)) return std::unexpected(last_error());
  opened.size_ = static_cast<std::uint64_t>(size.QuadPart);
  return opened;
}

std::expected<OpenFile, std::error_code> OpenFile::create_new(const std::filesystem::path& file) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return OpenFile(handle, 0);
}

bool OpenFile::read_at(std::uint64_t offset, std::size_t length, std::string& out) const {
  if (!make_room(out, length)) return false;
  std::size_t done = 0;
  while (done < length) {
    // A positioned read on a synchronous handle: the offset travels in the OVERLAPPED block.
    OVERLAPPED at{};
    std::uint64_t position = offset + done;
    // The 64-bit offset travels in halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    // ReadFile counts in 32 bits, so one call asks for at most 1 GiB: 2.5 GiB takes at least
    // three.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(native_, out.data() + done, chunk, &got, &at) || got == 0) return false;
    done += got;
  }
  return true;
}

std::error_code OpenFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(native_, bytes.data(), chunk, &written, nullptr)) return last_error();
    // A success that wrote nothing leaves no error to fetch and could repeat for ever.
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(written);
  }
  return {};
}

std::error_code OpenFile::sync() { return FlushFileBuffers(native_) ? std::error_code() : last_error(); }

std::error_code OpenFile::close() {
  if (native_ == kClosed) return {};
  // Marked closed whatever the result, so a failed close is not repeated on a value the system may
  // have reused.
  bool ok = CloseHandle(std::exchange(native_, kClosed));
  return ok ? std::error_code() : last_error();
}

#else

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<OpenFile, std::error_code> OpenFile::open_regular(const std::filesystem::path& file) {
  // Non-blocking, so that opening a pipe does not wait for a writer; a regular file ignores the flag.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(last_error());
  OpenFile opened(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  // A folder opens for reading without error, so the type is checked here, on the descriptor: the
  // name could meanwhile mean another file.
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  opened.size_ = static_cast<std::uint64_t>(info.st_size);
  return opened;
}

std::expected<OpenFile, std::error_code> OpenFile::create_new(const std::filesystem::path& file) {
  // O_EXCL makes the test for the name and the creation one step.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  return OpenFile(fd, 0);
}

bool OpenFile::read_at(std::uint64_t offset, std::size_t length, std::string& out) const {
  if (!make_room(out, length)) return false;
  std::size_t done = 0;
  while (done < length) {
    ssize_t got = ::pread(native_, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the file; `out` keeps its full length even when the read fails.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::error_code OpenFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(native_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    // A call may take only a part: with 4 of 10 bytes taken, the next turn writes the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code OpenFile::sync() { return ::fsync(native_) == 0 ? std::error_code() : last_error(); }

std::error_code OpenFile::close() {
  if (native_ == kClosed) return {};
  return ::close(std::exchange(native_, kClosed)) == 0 ? std::error_code() : last_error();
}

#endif

}  // namespace vexlo
